#pragma once

// What the system-extension daemon velto-sysextd and its clients (the application's requests,
// velto-sysextctl) say to each other over the daemon's socket: one JSON object per line, each
// with a "type". A line that is not such an object, or lacks a field, or is longer than
// kMaxMessageSize, is answered {"type": "error", "message": "Malformed message: ..."} naming
// what is wrong, and the connection is dropped.
//
//   client -> daemon
//     submit        {"id", "request": "activation" | "deactivation" | "properties", "identifier",
//                    "applicationsFolder": text or null}
//     replacement   {"id", "action": "replace" | "cancel"}       the answer to "replacing"
//     observe       {}                                            workspace events from now on
//     unobserve     {}
//     control       {"id", "command", "identifier"?, "policy"?}  velto-sysextctl's commands
//   daemon -> client
//     needsUserApproval  {"id"}
//     replacing          {"id", "existing", "replacement"}        properties of both copies
//     finished           {"id", "result"}
//     failed             {"id", "code", "userInfo": {text: text}}
//     foundProperties    {"id", "properties": [...]}
//     workspace          {"event": "willBecomeEnabled" | "willBecomeDisabled" | "willBecomeInactive", "info"}
//     controlReply       {"id", "ok", "message"?, "status"?}
//     error              {"message"}
//
// "id" is a positive integer the client chooses, unique among its requests in flight. The daemon
// takes the requesting application's bundle from the connecting process's executable (the
// folder above "Contents/MacOS/"), never from a message.

#include "platform/systemextensions/SystemExtensions.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform::systemextensions::protocol {

inline constexpr std::size_t kMaxMessageSize = 64 * 1024;

// A message that breaks the protocol; what() is "Malformed message: <what is wrong>".
class MessageError : public std::runtime_error {
 public:
  explicit MessageError(const std::string& what) : std::runtime_error("Malformed message: " + what) {}
};

// The line of a message, with its line feed.
std::string encode(const boost::json::object& message);
// A line without its line feed: a JSON object with a text "type". Throws MessageError.
boost::json::object decode(std::string_view line);

// Field readers; throw MessageError("\"<name>\" is missing") or ("\"<name>\" must be ...").
const boost::json::value& field(const boost::json::object& message, const char* name);
std::string readString(const boost::json::object& message, const char* name);
std::optional<std::string> readOptionalString(const boost::json::object& message, const char* name);
// A positive integer no larger than 2^53.
std::uint64_t readId(const boost::json::object& message, const char* name = "id");
std::int64_t readInteger(const boost::json::object& message, const char* name);
bool readBool(const boost::json::object& message, const char* name);
const boost::json::object& readObject(const boost::json::object& message, const char* name);
const boost::json::array& readArray(const boost::json::object& message, const char* name);

boost::json::object toJson(const OSSystemExtensionProperties& properties);
OSSystemExtensionProperties propertiesFromJson(const boost::json::value& value, const char* name);
boost::json::object toJson(const OSSystemExtensionInfo& info);
OSSystemExtensionInfo infoFromJson(const boost::json::value& value, const char* name);
// The texts of a user info, and back.
boost::json::object userInfoToJson(const OSSystemExtensionError& error);
foundation::UserInfo userInfoFromJson(const boost::json::object& userInfo, const char* name);

// Where the daemon listens and the lock that keeps it single, in the run folder.
std::filesystem::path socketPath(const std::filesystem::path& runFolder);
std::filesystem::path lockPath(const std::filesystem::path& runFolder);
// Held by a client while it starts the daemon, so that two clients start one daemon.
std::filesystem::path startLockPath(const std::filesystem::path& runFolder);

// The daemon's state folder: $XDG_DATA_HOME/velto-system.
std::optional<std::filesystem::path> stateFolder();
// The daemon's log folder: $XDG_STATE_HOME/velto-system.
std::optional<std::filesystem::path> logFolder();

}  // namespace platform::systemextensions::protocol
