#pragma once

#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/DefaultsStore.h"
#include "platform/observe/Publisher.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::foundation {

// Typed settings of one domain, kept in a DefaultsStore. Safe to use from any thread.
//
// Values are JSON values. A date is the object {"$date": "<UTC time in ISO 8601 with
// nanoseconds>"} (see dateValue), so that dates also stand inside dictionaries and arrays and
// read back as dates.
//
// Reads never fail: a store that cannot be read is logged and reads as empty. Writes throw
// when the store cannot keep the change (std::filesystem::filesystem_error for a file store, and
// std::invalid_argument for a value its file could not hold: a number that is not finite, or
// nesting deeper than FileDefaultsStore::kMaximumDepth); the stored value then stays as it was.
class UserDefaults {
 public:
  using Value = boost::json::value;

  explicit UserDefaults(std::shared_ptr<DefaultsStore> store);
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;
  ~UserDefaults();

  // The application's defaults: the domain of the main bundle's identifier (else the
  // executable's name), in its file under the defaults folder as that folder is at the time of
  // the call. Entry points and tests may install another object with setStandard; nullptr goes
  // back to the file of the domain.
  static std::shared_ptr<UserDefaults> standard();
  static void setStandard(std::shared_ptr<UserDefaults> defaults);
  static std::string standardDomain();
  // A new object over the file of the domain (see FileDefaultsStore::fileForDomain).
  static std::shared_ptr<UserDefaults> forDomain(std::string_view domain);

  // The argument domain: every "-Key value" pair of the process's arguments (after the program),
  // a key of one dash followed by its value. Its values come first for every read of every
  // object and are never written anywhere; writes and removals only touch the stored domain.
  // "YES"/"true" and "NO"/"false" read as truth values, numbers as numbers, anything else as
  // text. The entry point sets it once; a new call replaces it.
  static void setArguments(int argc, const char* const* argv);
  static void resetArgumentsForTesting();

  // True for a stored true or a non-zero number; false when absent or anything else.
  bool boolForKey(std::string_view key) const;
  // A stored number (a fractional one truncated toward zero; none out of range) or a truth
  // value as 0 or 1.
  std::optional<std::int64_t> integerForKey(std::string_view key) const;
  // A stored number, or a truth value as 0 or 1.
  std::optional<double> doubleForKey(std::string_view key) const;
  std::optional<std::string> stringForKey(std::string_view key) const;
  std::optional<Date> dateForKey(std::string_view key) const;
  // A stored object that is not a date.
  std::optional<boost::json::object> dictionaryForKey(std::string_view key) const;
  std::optional<boost::json::array> arrayForKey(std::string_view key) const;
  // The stored value of any type.
  std::optional<Value> objectForKey(std::string_view key) const;

  void setBool(std::string_view key, bool value);
  void setInteger(std::string_view key, std::int64_t value);
  void setDouble(std::string_view key, double value);
  void setString(std::string_view key, std::string_view value);
  void setDate(std::string_view key, Date value);
  void setDictionary(std::string_view key, boost::json::object value);
  void setArray(std::string_view key, boost::json::array value);
  void setObject(std::string_view key, Value value);
  void removeObjectForKey(std::string_view key);

  // The key's value (none when absent): each subscriber receives the current value at once,
  // then the value after every write or removal of the key through this object, also when it
  // is unchanged. Deliveries run synchronously on the writing thread, in the order of the
  // writes; a subscriber may read and write defaults, but should not wait for another thread
  // that writes them. A change made through another object or process is delivered when the
  // key is next subscribed to or written here.
  observe::Publisher<std::optional<Value>> observe(std::string_view key) const;

  // The stored form of a date, and the date of a stored form (none for anything else).
  static Value dateValue(Date date);
  static std::optional<Date> dateFromValue(const Value& value);

 private:
  struct State;
  std::optional<Value> read(std::string_view key) const;
  void write(std::string_view key, std::optional<Value> value);

  std::shared_ptr<State> state_;
};

}  // namespace platform::foundation
