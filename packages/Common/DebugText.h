#pragma once

#include <concepts>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>

namespace Common {

// The text as a double-quoted literal: double quotes, single quotes and backslashes are
// preceded by a backslash, NUL, tab, line feed and carriage return are written \0 \t \n \r,
// and other control characters (C0, DEL, C1) as \u{XX}. Everything else, non-ASCII letters
// included, stays as it is.
std::string quotedLiteral(std::string_view text);

// The debug text of an error held by an exception pointer: a BaseError's description, another
// exception's what(), "GenericError.bogus" for the placeholder error, and "nil" for none.
std::string debugText(const std::exception_ptr& error);

template <class T>
concept HasDebugDescription = requires(const T& value) {
  { value.debugDescription() } -> std::convertible_to<std::string>;
};

template <class T>
concept HasDescription = requires(const T& value) {
  { value.description() } -> std::convertible_to<std::string>;
};

// The debug text of a value: the type's own debugDescription() where it has one, else its
// description(); texts as quoted literals, truth values as "true"/"false", numbers in
// decimal.
template <class T>
std::string debugText(const T& value) {
  if constexpr (HasDebugDescription<T>) {
    return std::string(value.debugDescription());
  } else if constexpr (HasDescription<T>) {
    return std::string(value.description());
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return quotedLiteral(std::string_view(value));
  } else if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return std::to_string(value);
  } else {
    static_assert(HasDescription<T>, "give the type a description() or debugDescription()");
  }
}

}  // namespace Common
