#pragma once

// The browser side of the query router: a page calls its query function
// (CefMessageRouterConfig::js_query_function, "cefQuery" by default) and registered handlers
// answer. The router takes the process messages named after its functions with "Msg" appended
// ("cefQueryMsg", "cefQueryCancelMsg"); every other message is left to the client. A query
// that no handler takes is answered with a failure (the message "cefQueryMsg" with the
// arguments [request id, false, -1, "Unhandled query"]). A query message carries [request id
// (int), request (string), persistent (bool)], a cancel message [request id]; a success answer
// is "cefQueryMsg" with [request id, true, response].

#include <cstdint>
#include <vector>

#include "runtime/include/CefBrowser.h"

struct CefMessageRouterConfig {
  CefString js_query_function = "cefQuery";
  CefString js_cancel_function = "cefQueryCancel";
};

class CefMessageRouterBrowserSide : public virtual CefBaseRefCounted {
 public:
  class Callback : public virtual CefBaseRefCounted {
   public:
    virtual void Success(const CefString& response) = 0;
    virtual void Failure(int error_code, const CefString& error_message) = 0;
  };

  class Handler {
   public:
    virtual ~Handler() = default;
    // True when the handler takes the query (and answers it through the callback).
    virtual bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, std::int64_t query_id,
                         const CefString& request, bool persistent, CefRefPtr<Callback> callback) = 0;
    virtual void OnQueryCanceled(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                 std::int64_t /*query_id*/) {}
  };

  static CefRefPtr<CefMessageRouterBrowserSide> Create(const CefMessageRouterConfig& config);

  virtual bool AddHandler(Handler* handler, bool first) = 0;
  virtual bool RemoveHandler(Handler* handler) = 0;
  virtual int GetPendingCount(CefRefPtr<CefBrowser> browser, Handler* handler) = 0;

  virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) = 0;
  virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser) = 0;
  virtual void OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) = 0;
  // True when the message was one of the router's own.
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                        cef_process_id_t source_process, CefRefPtr<CefProcessMessage> message) = 0;
};
