#pragma once

#include <string>

namespace runtime::chromium {

// The text of page/velto-native.js, built into the library.
const std::string& veltoNativeScript();

}  // namespace runtime::chromium
