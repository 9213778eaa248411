#pragma once

#include "platform/foundation/NotificationCenter.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace Common {

// A dictionary from text to any value, as carried by a platform error.
using UserInfo = platform::foundation::UserInfo;

// The user-info key of an error's debug description.
inline constexpr std::string_view NSDebugDescriptionErrorKey = "NSDebugDescription";

// The platform form of an error: a domain, a code, user info and a localized description.
// Thrown as is where an error crosses into platform code.
class PlatformError : public std::exception {
 public:
  PlatformError(std::string domain, int code, UserInfo userInfo, std::string localizedDescription);

  const std::string& domain() const { return domain_; }
  int code() const { return code_; }
  const UserInfo& userInfo() const { return userInfo_; }
  const std::string& localizedDescription() const { return localizedDescription_; }
  const char* what() const noexcept override { return localizedDescription_.c_str(); }

 private:
  std::string domain_;
  int code_;
  UserInfo userInfo_;
  std::string localizedDescription_;
};

// The placeholder error: the value of a case that carries an error, wherever a sample of
// that case is needed (the entries of allCases()). Thrown as an exception like any other value.
enum class GenericError { bogus };
inline const char* toString(GenericError) { return "bogus"; }

// The text of a user-info dictionary: ["key": value, ...] with texts as quoted literals;
// "[:]" when empty.
std::string describeUserInfo(const UserInfo& userInfo);

// The unqualified name of a type as written in C++: namespaces and enclosing classes dropped
// ("Browser::Error" gives "Error").
std::string unqualifiedTypeName(const std::type_info& type);

// The interface of the system's error enumerations: a domain, a code and a message of each
// value, with the defaults below built from them. Conformers derive from BaseErrorOf<Self> (or
// BaseErrorWithAssociatedValues<Self>) and supply errorCode() and errorMessage():
//
//   class DeviceIDRetrievalError : public Common::BaseErrorOf<DeviceIDRetrievalError> {
//    public:
//     enum class Case { platformUUIDMissing, ... };
//     DeviceIDRetrievalError(Case c) : case_(c) {}
//     int errorCode() const override { return static_cast<int>(case_); }
//     std::string errorMessage() const override { ... }
//    ...
//   };
//
// what() is the localized description (the message), so generic code that logs what() logs
// what the user would see.
class BaseError : public std::exception {
 public:
  // The domain of the conforming type.
  virtual const std::string& errorDomain() const = 0;
  // The integer raw value.
  virtual int errorCode() const = 0;
  // The human-readable message of the case.
  virtual std::string errorMessage() const = 0;

  // One entry: NSDebugDescriptionErrorKey mapped to the message.
  UserInfo errorUserInfo() const;
  // The message; also the localized description.
  std::string errorDescription() const { return errorMessage(); }
  std::string localizedDescription() const { return errorMessage(); }
  // Error Domain=<domain> Code=<code> "<message>" UserInfo=["NSDebugDescription": "<message>"]
  std::string description() const;
  // The platform error object of this error.
  PlatformError nsError() const;

  const char* what() const noexcept override;

 protected:
  BaseError() = default;
  BaseError(const BaseError& other) noexcept : std::exception(other) {}
  BaseError& operator=(const BaseError&) noexcept { return *this; }

 private:
  // what()'s text, made on first use; a copy makes its own.
  mutable std::once_flag whatOnce_;
  mutable std::string what_;
};

// BaseError with the domain of Self: by default its unqualified type name, computed once on
// first use. A conformer may declare its own `static const std::string& domain()`.
template <class Self>
class BaseErrorOf : public BaseError {
 public:
  static const std::string& domain() {
    static const std::string name = unqualifiedTypeName(typeid(Self));
    return name;
  }
  const std::string& errorDomain() const override { return Self::domain(); }
};

// BaseError for enumerations whose cases carry values. The conformer supplies
//   static const std::vector<Self>& allCases();  // every case once, in declaration order,
//                                                // carried values as placeholders
//   std::optional<std::string_view> caseName() const override;
//     // the case's name when the case carries values; none for a case without values
// and gets the code: the position in allCases() of the first entry with the same case name,
// carried values ignored, and -1 when none matches (so every case without values has -1).
template <class Self>
class BaseErrorWithAssociatedValues : public BaseErrorOf<Self> {
 public:
  virtual std::optional<std::string_view> caseName() const = 0;

  int rawValue() const {
    const auto name = caseName();
    if (!name) return -1;
    const std::vector<Self>& all = Self::allCases();
    for (std::size_t i = 0; i < all.size(); ++i) {
      const auto other = all[i].caseName();
      if (other && *other == *name) return static_cast<int>(i);
    }
    return -1;
  }

  // The allCases() entry at that position, with its placeholder values; none for a position
  // outside the list.
  static std::optional<Self> fromRawValue(int rawValue) {
    const std::vector<Self>& all = Self::allCases();
    if (rawValue < 0 || static_cast<std::size_t>(rawValue) >= all.size()) return std::nullopt;
    return all[static_cast<std::size_t>(rawValue)];
  }

  int errorCode() const override { return rawValue(); }
};

// The localized description of any error: a BaseError's message, a platform error's
// localized description, another exception's what().
std::string localizedDescription(const std::exception& error);
std::string localizedDescription(const std::exception_ptr& error);

}  // namespace Common
