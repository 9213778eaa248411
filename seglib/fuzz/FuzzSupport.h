#pragma once

// What the fuzz targets share: a caller log function that drops every line, and a reader that
// turns the fuzzer's bytes into the values a hostile caller would pass.
//
// Enumerations get the values their type can hold, unnamed ones included (the range of the
// smallest bit field that holds every named value: 0 to 7 for the depths). A value beyond that
// is undefined in C++ as soon as it is read, in the caller's code as much as in the library's.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qovra/qovra_segmentation.h"

namespace qovra_fuzz {

// Once per process: the library logs at info into a function that drops the lines (the console
// logger would slow the targets down), nothing on the console.
inline void DropLibraryLog() {
  static const bool done = [] {
    qovra_remove_logger();
    qovra_logger_config config = qovra_create_default_logger_config();
    config.console_log_level = QOVRA_LOG_LEVEL_OFF;
    config.external_log_function = [](int32_t, const char*, void*) {};
    config.external_log_level = QOVRA_LOG_LEVEL_INFO;
    config.external_sink_thread_safe = 1;
    return qovra_setup_logger(&config);
  }();
  (void)done;
}

// Reads values off the front of the input; once it is used up, every value is zero.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  template <typename T>
  T Take() {
    T value{};
    const std::size_t count = sizeof(T) < size_ ? sizeof(T) : size_;
    std::memcpy(&value, data_, count);
    data_ += count;
    size_ -= count;
    return value;
  }

  uint8_t Byte() { return Take<uint8_t>(); }
  bool Bool() { return (Byte() & 1) != 0; }
  // 0 to bound - 1 (bound above 0).
  uint32_t Below(uint32_t bound) { return Take<uint32_t>() % bound; }

  // Up to `count` bytes; fewer once the input is used up.
  std::vector<uint8_t> Bytes(std::size_t count) {
    if (count > size_) count = size_;
    std::vector<uint8_t> bytes(data_, data_ + count);
    data_ += count;
    size_ -= count;
    return bytes;
  }

  // A text of up to `max` bytes, without NUL.
  std::string Text(std::size_t max) {
    const std::vector<uint8_t> bytes = Bytes(Below(static_cast<uint32_t>(max) + 1));
    std::string text;
    for (const uint8_t byte : bytes) text.push_back(byte == 0 ? '_' : static_cast<char>(byte));
    return text;
  }

  std::size_t remaining() const { return size_; }

 private:
  const uint8_t* data_;
  std::size_t size_;
};

}  // namespace qovra_fuzz
