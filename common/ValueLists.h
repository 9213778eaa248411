#pragma once

// Conversions between ordered lists and runtime list values.

#include <string>
#include <type_traits>
#include <vector>

#include "runtime/include/CefValue.h"

namespace velto {

// A new list value whose element i is values[i]. Texts are what the bridge sends; booleans,
// 32-bit integers and doubles are written with their own types.
template <class T>
CefRefPtr<CefListValue> ToCefListValue(std::vector<T> values) {
  auto list = CefListValue::Create();
  list->SetSize(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    if constexpr (std::is_same_v<T, bool>)
      list->SetBool(i, values[i]);
    else if constexpr (std::is_same_v<T, int>)
      list->SetInt(i, values[i]);
    else if constexpr (std::is_same_v<T, double>)
      list->SetDouble(i, values[i]);
    else if constexpr (std::is_convertible_v<const T&, CefString>)
      list->SetString(i, CefString(values[i]));
    else
      static_assert(!sizeof(T), "ToCefListValue: element type without a runtime value type");
  }
  return list;
}

}  // namespace velto
