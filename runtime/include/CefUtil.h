#pragma once

// Small services of the runtime: URI escaping, MIME types, certificate revocation lists, crash
// keys and the text direction.

#include <vector>

#include "runtime/include/CefString.h"

// Escapes text for use as a query-parameter value: every byte but ASCII letters, digits and
// "-_.!~*'()" becomes %XX (upper-case hex); a space becomes "+" when use_plus, else "%20".
CefString CefURIEncode(const CefString& text, bool use_plus);

enum cef_uri_unescape_rule_t {
  UU_NONE = 0,
  UU_NORMAL = 1 << 0,
  UU_SPACES = 1 << 1,
  UU_PATH_SEPARATORS = 1 << 2,
  UU_URL_SPECIAL_CHARS_EXCEPT_PATH_SEPARATORS = 1 << 3,
  UU_REPLACE_PLUS_WITH_SPACE = 1 << 4,
};

// Turns %XX sequences back into bytes (and "+" into a space with UU_REPLACE_PLUS_WITH_SPACE);
// a malformed sequence stays as it is. With UU_NONE the text is returned unchanged.
CefString CefURIDecode(const CefString& text, bool convert_to_utf8, int unescape_rule);

// The MIME type of a file extension (without the dot; any case), empty when unknown. The table
// is in runtime/README.md.
CefString CefGetMimeType(const CefString& extension);
void CefGetExtensionsForMimeType(const CefString& mime_type, std::vector<CefString>& extensions);

void CefLoadCRLSetsFile(const CefString& path);
bool CefCrashReportingEnabled();
void CefSetCrashKeyValue(const CefString& key, const CefString& value);
// Whether the user interface runs right to left.
bool CefIsRTL();
