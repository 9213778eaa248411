#pragma once

// Runtime values as the DevTools protocol's JSON: integers, doubles, texts, booleans, null,
// lists and dictionaries as they are; binary data as base64 text (the protocol's binary form).

#include <boost/json.hpp>

#include "runtime/include/CefValue.h"

namespace runtime::chromium {

boost::json::value toJson(CefRefPtr<CefValue> value);
boost::json::object toJson(CefRefPtr<CefDictionaryValue> dictionary);

// The text of a JSON string member; empty when it is missing or not a text.
std::string text(const boost::json::object& o, std::string_view key);
// An integer member; fallback when missing or not a number.
std::int64_t number(const boost::json::object& o, std::string_view key, std::int64_t fallback = 0);
bool flag(const boost::json::object& o, std::string_view key);
const boost::json::object& child(const boost::json::object& o, std::string_view key);

std::string base64Of(std::string_view bytes);

// A JavaScript string literal of the text (JSON's quoting).
std::string jsString(std::string_view text);

}  // namespace runtime::chromium
