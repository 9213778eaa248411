#pragma once

// The wire form of process messages between native code and the page-side script (the
// contract in runtime/README.md): JSON that keeps every argument's type.
//
//   {"name": "propertyChanged", "args": [{"type": "string", "value": "theme"},
//                                        {"type": "int", "value": 7}]}
//
// Types: "null" (no value), "bool", "int" (32-bit), "double" (a number, or one of the texts
// "NaN", "Infinity", "-Infinity"), "string", "binary" (base64), "list" (an array of values)
// and "dictionary" (an array of [key, value] pairs, in order).

#include <string>
#include <string_view>

#include "runtime/include/CefProcessMessage.h"

namespace runtime::page {

std::string encodeMessage(CefRefPtr<CefProcessMessage> message);

// One value in the wire form ({"type": ..., "value": ...}).
std::string encodeWireValue(CefRefPtr<CefValue> value);

// Null, with the reason in error, for text that is not a message of this form; nothing of a
// bad message is kept.
CefRefPtr<CefProcessMessage> decodeMessage(std::string_view json, std::string& error);

}  // namespace runtime::page
