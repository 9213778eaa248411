#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "runtime/include/CefSchemeHandlerFactory.h"

namespace runtime {

// Scheme handler factories by scheme and host name.
class SchemeRegistry {
 public:
  static SchemeRegistry& global();

  bool add(const CefString& scheme, const CefString& domain, CefRefPtr<CefSchemeHandlerFactory> factory);
  void clear();
  // The factory for a URL: scheme and host first, then scheme alone.
  CefRefPtr<CefSchemeHandlerFactory> find(const std::string& url, std::string* scheme_out = nullptr) const;
  // The registered (scheme, host) pairs, lower-cased; an empty host stands for every host.
  std::vector<std::pair<std::string, std::string>> registrations() const;

 private:
  struct Entry {
    std::string scheme;
    std::string domain;
    CefRefPtr<CefSchemeHandlerFactory> factory;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

// The scheme and host name of a URL, lower-cased; empty when it has no scheme.
void splitSchemeAndHost(const std::string& url, std::string& scheme, std::string& host);

}  // namespace runtime
