/*
 * Turns protocol messages into single lines of JSON and back, and reads typed fields out of them.
 * An incoming line goes through decode, which checks its size, its syntax and its type; the
 * receiver then picks fields with the readers, the required ones of which build on field. Whatever
 * does not fit is thrown as a MessageError naming the field or the fault. The converters carry
 * structs and error texts across the socket, and the path helpers fix the names of the socket, the
 * locks and the folders. Nothing here keeps state between calls.
 */
#include "platform/systemextensions/Protocol.h"

#include "platform/foundation/Places.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <any>

namespace platform::systemextensions::protocol {

namespace json = boost::json;

namespace {

std::string quoted(const char* name) { return std::string("\"") + name + "\""; }

}  // namespace

// Serializing escapes line feeds inside strings, so the one added here is the sole one in the line
// and the receiver can split the stream at it.
std::string encode(const json::object& message) { return json::serialize(message) + "\n"; }

json::object decode(std::string_view line) {
  // Checked before parsing, so an oversized line costs no parse: 65536 bytes pass, 65537 throw.
  if (line.size() > kMaxMessageSize) {
    throw MessageError("longer than " + std::to_string(kMaxMessageSize) + " bytes");
  }
  boost::system::error_code error;
  json::value value = json::parse(line, error);
  if (error) throw MessageError("not JSON (" + error.message() + ")");
  if (!value.is_object()) throw MessageError("not a JSON object");
  json::object message = std::move(value.as_object());
  // Called for its check: the text is dropped, but a missing or non-text type throws here.
  readString(message, "type");
  return message;
}

// The reference points into message, so it is valid while the message lives and the field is not
// removed or replaced. A field holding null counts as present; the typed readers then refuse it by
// its type.
const json::value& field(const json::object& message, const char* name) {
  const auto* value = message.if_contains(name);
  if (!value) throw MessageError(quoted(name) + " is missing");
  return *value;
}

std::string readString(const json::object& message, const char* name) {
  const auto& value = field(message, name);
  if (!value.is_string()) throw MessageError(quoted(name) + " must be a text");
  return std::string(value.as_string());
}

// A missing field and an explicit null both give nullopt, while an empty text is still a value.
std::optional<std::string> readOptionalString(const json::object& message, const char* name) {
  const auto* value = message.if_contains(name);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_string()) throw MessageError(quoted(name) + " must be a text or null");
  return std::string(value->as_string());
}

std::uint64_t readId(const json::object& message, const char* name) {
  const auto& value = field(message, name);
  // Up to 2^53 (9007199254740992) a double holds each integer exactly, so an id survives a peer
  // that reads JSON numbers as doubles.
  constexpr std::uint64_t kLargest = std::uint64_t{1} << 53;
  // The sign test comes before the cast, since -1 made unsigned would be 18446744073709551615. A
  // number written 1.0 matches neither branch, because the parser stores it as a double.
  if (value.is_int64() && value.as_int64() > 0 && static_cast<std::uint64_t>(value.as_int64()) <= kLargest)
    return static_cast<std::uint64_t>(value.as_int64());
  // The parser picks int64 where a number fits, so small unsigned values come from messages built
  // within the process.
  if (value.is_uint64() && value.as_uint64() > 0 && value.as_uint64() <= kLargest) return value.as_uint64();
  throw MessageError(quoted(name) + " must be a positive integer");
}

std::int64_t readInteger(const json::object& message, const char* name) {
  const auto& value = field(message, name);
  if (value.is_int64()) return value.as_int64();
  // An unsigned value passes if it fits: 9223372036854775807 is converted, 9223372036854775808
  // throws.
  if (value.is_uint64() && value.as_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(value.as_uint64());
  throw MessageError(quoted(name) + " must be an integer");
}

bool readBool(const json::object& message, const char* name) {
  const auto& value = field(message, name);
  if (!value.is_bool()) throw MessageError(quoted(name) + " must be true or false");
  return value.as_bool();
}

const json::object& readObject(const json::object& message, const char* name) {
  const auto& value = field(message, name);
  if (!value.is_object()) throw MessageError(quoted(name) + " must be an object");
  return value.as_object();
}

const json::array& readArray(const json::object& message, const char* name) {
  const auto& value = field(message, name);
  if (!value.is_array()) throw MessageError(quoted(name) + " must be a list");
  return value.as_array();
}

json::object toJson(const OSSystemExtensionProperties& properties) {
  return {
      {"url", properties.url.string()},
      {"bundleIdentifier", properties.bundleIdentifier},
      {"bundleVersion", properties.bundleVersion},
      {"bundleShortVersion", properties.bundleShortVersion},
      {"isEnabled", properties.isEnabled},
      {"isAwaitingUserApproval", properties.isAwaitingUserApproval},
      {"isUninstalling", properties.isUninstalling},
  };
}

// The name is that of the field holding the value and appears only in the shape error; a bad
// member is reported under its own name. The keys must stay those toJson writes, and one missing
// flag refuses the whole struct.
OSSystemExtensionProperties propertiesFromJson(const json::value& value, const char* name) {
  if (!value.is_object()) throw MessageError(quoted(name) + " must hold objects");
  const auto& object = value.as_object();
  OSSystemExtensionProperties properties;
  properties.url = readString(object, "url");
  properties.bundleIdentifier = readString(object, "bundleIdentifier");
  properties.bundleVersion = readString(object, "bundleVersion");
  properties.bundleShortVersion = readString(object, "bundleShortVersion");
  properties.isEnabled = readBool(object, "isEnabled");
  properties.isAwaitingUserApproval = readBool(object, "isAwaitingUserApproval");
  properties.isUninstalling = readBool(object, "isUninstalling");
  return properties;
}

json::object toJson(const OSSystemExtensionInfo& info) {
  return {
      {"bundleIdentifier", info.bundleIdentifier},
      {"bundleVersion", info.bundleVersion},
      {"bundleShortVersion", info.bundleShortVersion},
  };
}

OSSystemExtensionInfo infoFromJson(const json::value& value, const char* name) {
  if (!value.is_object()) throw MessageError(quoted(name) + " must be an object");
  const auto& object = value.as_object();
  // Braces evaluate from left to right, so the order must follow the struct's members, and the
  // first bad field in it is the one reported.
  return {readString(object, "bundleIdentifier"), readString(object, "bundleVersion"),
          readString(object, "bundleShortVersion")};
}

json::object userInfoToJson(const OSSystemExtensionError& error) {
  json::object object;
  for (const auto& [key, text] : error.textEntries()) object[key] = text;
  return object;
}

foundation::UserInfo userInfoFromJson(const json::object& userInfo, const char* name) {
  foundation::UserInfo result;
  for (const auto& [key, value] : userInfo) {
    if (!value.is_string()) throw MessageError(quoted(name) + " must hold texts");
    // Stored as std::string, the exact type OSSystemExtensionError looks for with any_cast;
    // another text type would be skipped there and the description lost.
    result.emplace(std::string(key), std::string(value.as_string()));
  }
  return result;
}

std::filesystem::path socketPath(const std::filesystem::path& runFolder) { return runFolder / "velto-sysextd.socket"; }

std::filesystem::path lockPath(const std::filesystem::path& runFolder) { return runFolder / "velto-sysextd.lock"; }

std::filesystem::path startLockPath(const std::filesystem::path& runFolder) {
  return runFolder / "velto-sysextd.start.lock";
}

// Gives nullopt when the base folder is not known; the folder itself is not created here.
std::optional<std::filesystem::path> stateFolder() {
  auto folder = foundation::Places::applicationSupportFolder();
  if (!folder) return std::nullopt;
  return *folder / "velto-system";
}

std::optional<std::filesystem::path> logFolder() {
  auto folder = foundation::Places::logsFolder();
  if (!folder) return std::nullopt;
  return *folder / "velto-system";
}

}  // namespace platform::systemextensions::protocol
