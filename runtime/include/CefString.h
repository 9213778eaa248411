#pragma once

// The runtime's string type. Text is kept as UTF-8; wide and UTF-16 forms are converted on
// request. Converts implicitly to and from std::string, so host code may use either.

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

class CefString {
 public:
  CefString() = default;
  CefString(const std::string& s) : s_(s) {}
  CefString(std::string&& s) : s_(std::move(s)) {}
  CefString(const char* s) : s_(s ? s : "") {}
  CefString(std::string_view s) : s_(s) {}
  CefString(const std::wstring& s);
  CefString(const wchar_t* s);
  CefString(const std::u16string& s);

  // UTF-8.
  std::string ToString() const { return s_; }
  std::wstring ToWString() const;
  std::u16string ToString16() const;
  operator std::string() const { return s_; }
  const std::string& str() const { return s_; }
  const char* c_str() const { return s_.c_str(); }

  bool empty() const { return s_.empty(); }
  // In bytes of UTF-8.
  std::size_t length() const { return s_.size(); }
  std::size_t size() const { return s_.size(); }
  void clear() { s_.clear(); }
  int compare(const CefString& other) const { return s_.compare(other.s_); }

  friend bool operator==(const CefString& a, const CefString& b) { return a.s_ == b.s_; }
  friend bool operator<(const CefString& a, const CefString& b) { return a.s_ < b.s_; }
  friend std::ostream& operator<<(std::ostream& out, const CefString& s) { return out << s.s_; }

 private:
  std::string s_;
};

template <>
struct std::hash<CefString> {
  std::size_t operator()(const CefString& s) const { return std::hash<std::string>()(s.str()); }
};
