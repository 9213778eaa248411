#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The plug-in's side for tests: a server on one loopback address,
// driven by the same io_context as the connection under test. Keeps one connection at a time
// (a new one replaces the old) and everything it received on it.
class TestPeer {
 public:
  enum class Address { v4, v6 };

  // Listens on `port`, or on an ephemeral one when it is 0.
  explicit TestPeer(boost::asio::io_context& context, Address address = Address::v4, std::uint16_t port = 0);
  ~TestPeer();
  TestPeer(const TestPeer&) = delete;
  TestPeer& operator=(const TestPeer&) = delete;

  // A port on which nothing listens (bound once, then released).
  static std::uint16_t unusedPort(boost::asio::io_context& context);
  // False where the host has no IPv6 loopback.
  static bool ipv6Available(boost::asio::io_context& context);

  std::uint16_t port() const { return port_; }
  std::size_t acceptedCount() const { return accepted_; }
  bool hasConnection() const { return socket_ != nullptr; }
  // True once the current connection's other side has closed.
  bool sawEnd() const { return sawEnd_; }

  // The bytes received on the current connection, and those bytes' complete lines (line feed
  // removed).
  const std::string& received() const { return received_; }
  std::vector<std::string> lines() const;

  // Queues bytes for the current connection.
  void write(std::string bytes);
  // Pauses and resumes reading, so that the other side's writes back up.
  void pauseReading();
  void resumeReading();
  // Closes the current connection.
  void closeConnection();

 private:
  void accept();
  void read();

  boost::asio::io_context& context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::shared_ptr<boost::asio::ip::tcp::socket> socket_;
  std::size_t accepted_ = 0;
  std::string received_;
  bool sawEnd_ = false;
  bool paused_ = false;
  bool reading_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
