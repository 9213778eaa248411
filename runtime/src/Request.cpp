/*
 * Implements the in-memory request and response objects that the two Create functions hand out.
 * Both keep their headers in a header map and use the same pair of helpers to look up or write a
 * single header. The request takes its mutex around its strings and headers and returns copies,
 * while the response takes no lock.
 */
#include "runtime/include/CefRequest.h"

#include <mutex>

namespace {

// A missing header and a header with an empty value both give an empty string; only the full map
// tells them apart.
CefString headerValue(const CefHeaderMap& headers, const CefString& name) {
  auto it = headers.find(name);
  return it == headers.end() ? CefString() : it->second;
}

// With overwrite, whatever is stored under the name is erased first, so the insertion below always
// happens. Without it, an existing header wins: if "X-Mode" is "a", writing "b" leaves "a" when
// overwrite is false and gives "b" when it is true.
void setHeader(CefHeaderMap& headers, const CefString& name, const CefString& value, bool overwrite) {
  if (overwrite) headers.erase(name);
  if (headers.find(name) == headers.end()) headers.emplace(name, value);
}

class RequestImpl final : public CefRequest {
 public:
  bool IsReadOnly() override { return false; }
  CefString GetURL() override { return get(url_); }
  void SetURL(const CefString& url) override { set(url_, url); }
  CefString GetMethod() override { return get(method_); }
  void SetMethod(const CefString& method) override { set(method_, method); }
  CefString GetReferrerURL() override { return get(referrer_); }
  void SetReferrerURL(const CefString& url) override { set(referrer_, url); }
  void GetHeaderMap(HeaderMap& headers) override {
    std::lock_guard lock(mutex_);
    headers = headers_;
  }
  void SetHeaderMap(const HeaderMap& headers) override {
    std::lock_guard lock(mutex_);
    // Replaces the whole map; headers set earlier and absent from the new one are gone.
    headers_ = headers;
  }
  CefString GetHeaderByName(const CefString& name) override {
    std::lock_guard lock(mutex_);
    return headerValue(headers_, name);
  }
  void SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) override {
    std::lock_guard lock(mutex_);
    setHeader(headers_, name, value, overwrite);
  }
  cef_resource_type_t GetResourceType() override { return resource_type_; }
  void SetResourceType(cef_resource_type_t type) override { resource_type_ = type; }
  cef_transition_type_t GetTransitionType() override { return transition_; }
  void SetTransitionType(cef_transition_type_t type) override { transition_ = type; }
  // Every request reports 0, so the identifier can't be used to tell requests apart.
  std::uint64_t GetIdentifier() override { return 0; }

 private:
  // The field is passed by reference and read only once the lock is held; the returned copy is
  // made before the lock is released. Neither get nor set may be called with mutex_ already held,
  // as it is not recursive.
  CefString get(const CefString& field) {
    std::lock_guard lock(mutex_);
    return field;
  }
  void set(CefString& field, const CefString& value) {
    std::lock_guard lock(mutex_);
    field = value;
  }

  std::mutex mutex_;
  CefString url_;
  // A new request is a GET until SetMethod is called.
  CefString method_ = "GET";
  CefString referrer_;
  HeaderMap headers_;
  cef_resource_type_t resource_type_ = RT_SUB_RESOURCE;
  cef_transition_type_t transition_ = TT_EXPLICIT;
  IMPLEMENT_REFCOUNTING(RequestImpl);
};

class ResponseImpl final : public CefResponse {
 public:
  bool IsReadOnly() override { return false; }
  cef_errorcode_t GetError() override { return error_; }
  void SetError(cef_errorcode_t error) override { error_ = error; }
  int GetStatus() override { return status_; }
  void SetStatus(int status) override { status_ = status; }
  CefString GetStatusText() override { return status_text_; }
  void SetStatusText(const CefString& text) override { status_text_ = text; }
  CefString GetMimeType() override { return mime_type_; }
  void SetMimeType(const CefString& mime_type) override { mime_type_ = mime_type; }
  CefString GetCharset() override { return charset_; }
  void SetCharset(const CefString& charset) override { charset_ = charset; }
  CefString GetHeaderByName(const CefString& name) override { return headerValue(headers_, name); }
  void SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) override {
    setHeader(headers_, name, value, overwrite);
  }
  void GetHeaderMap(HeaderMap& headers) override { headers = headers_; }
  void SetHeaderMap(const HeaderMap& headers) override { headers_ = headers; }
  CefString GetURL() override { return url_; }
  void SetURL(const CefString& url) override { url_ = url; }

 private:
  cef_errorcode_t error_ = ERR_NONE;
  // Stays 0 until SetStatus is called, so a fresh response carries no HTTP status.
  int status_ = 0;
  CefString status_text_;
  CefString mime_type_;
  CefString charset_;
  HeaderMap headers_;
  CefString url_;
  IMPLEMENT_REFCOUNTING(ResponseImpl);
};

}  // namespace

CefRefPtr<CefRequest> CefRequest::Create() { return new RequestImpl(); }
CefRefPtr<CefResponse> CefResponse::Create() { return new ResponseImpl(); }
