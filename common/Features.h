#pragma once

// The feature names that the page announced when its bridge initialised, in the page's order,
// duplicates kept.

#include <string>
#include <string_view>
#include <vector>

#include "runtime/include/CefValue.h"

namespace velto {

struct Features {
  // A missing list gives no features; an element that is not a text reads as an empty name.
  static Features FromCefValueList(CefRefPtr<CefListValue> list);
  // Exact, case-sensitive comparison of whole names.
  bool IsFeatureSupported(std::string_view name) const;

  std::vector<std::string> names;
};

}  // namespace velto
