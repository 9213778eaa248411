#include "runtime/inprocess/InProcessBackend.h"

#include "platform/concurrency/MainLoop.h"
#include "runtime/src/views/Views.h"

namespace runtime {

std::unique_ptr<Backend> makeInProcessBackend() { return std::make_unique<inprocess::InProcessBackend>(); }

namespace inprocess {
namespace {

InProcessOptions g_options;
InProcessBackend* g_current = nullptr;

// The runtime thread whose task runs on this thread now; -1: none (the UI thread, when this
// is the main loop's thread).
thread_local int tl_thread = -1;

struct ThreadScope {
  explicit ThreadScope(CefThreadId thread) : previous(tl_thread) { tl_thread = thread == TID_UI ? -1 : thread; }
  ~ThreadScope() { tl_thread = previous; }
  int previous;
};

platform::concurrency::MainLoop& mainLoop() { return platform::concurrency::MainLoop::main(); }

}  // namespace

void setInProcessOptions(const InProcessOptions& options) { g_options = options; }

InProcessBackend::InProcessBackend() = default;

InProcessBackend::~InProcessBackend() {
  if (g_current == this) g_current = nullptr;
}

InProcessBackend* InProcessBackend::current() { return g_current; }

bool InProcessBackend::start(const CefSettings& settings, CefRefPtr<CefApp> /*app*/) {
  // The thread that starts the runtime is its UI thread: the main loop is made here if it
  // does not exist yet, so that it belongs to this thread.
  mainLoop();
  settings_ = settings;
  clock_ = g_options.clock ? g_options.clock : &platform::concurrency::systemClock();
  {
    std::lock_guard lock(mutex_);
    token_ = std::make_shared<Token>();
  }
  g_current = this;
  return true;
}

void InProcessBackend::stop() {
  // Browsers outside windows close now; windows were closed before.
  for (auto& b : browsers()) b->closeWithWindow();
  std::list<platform::concurrency::Timer> timers;
  {
    std::lock_guard lock(mutex_);
    if (token_) token_->alive = false;
    token_.reset();
    for (auto& q : queues_) q.clear();
    timers.swap(timers_);
    browsers_.clear();
    popups_.clear();
    responder_ = nullptr;
  }
  timers.clear();
  if (g_current == this) g_current = nullptr;
}

void InProcessBackend::enqueue(CefThreadId thread, CefRefPtr<CefTask> task) {
  std::shared_ptr<Token> token;
  {
    std::lock_guard lock(mutex_);
    if (!token_) return;
    token = token_;
    queues_[thread].push_back(std::move(task));
  }
  mainLoop().post([this, thread, token] {
    if (token->alive) runOne(thread, token);
  });
}

void InProcessBackend::runOne(CefThreadId thread, std::shared_ptr<Token> /*token*/) {
  CefRefPtr<CefTask> task;
  {
    std::lock_guard lock(mutex_);
    auto& q = queues_[thread];
    if (q.empty()) return;
    task = std::move(q.front());
    q.pop_front();
  }
  ThreadScope scope(thread);
  task->Execute();
}

bool InProcessBackend::postTask(CefThreadId thread, CefRefPtr<CefTask> task, std::int64_t delay_ms) {
  std::shared_ptr<Token> token;
  {
    std::lock_guard lock(mutex_);
    if (!token_) return false;
    token = token_;
  }
  if (delay_ms > 0) {
    auto timer = platform::concurrency::Timer::oneShot(
        mainLoop().executor(), *clock_, std::chrono::milliseconds(delay_ms), [this, thread, task, token] {
          if (token->alive) enqueue(thread, task);
        });
    std::lock_guard lock(mutex_);
    timers_.remove_if([](const platform::concurrency::Timer& t) { return !t.isActive(); });
    timers_.push_back(std::move(timer));
  } else {
    enqueue(thread, std::move(task));
  }
  if (settings_.external_message_pump)
    if (auto handler = browserProcessHandler()) handler->OnScheduleMessagePumpWork(delay_ms);
  return true;
}

bool InProcessBackend::currentlyOn(CefThreadId thread) {
  if (thread == TID_UI) return tl_thread == -1 && mainLoop().isCurrentThread();
  return tl_thread == thread;
}

void InProcessBackend::runMessageLoop() { mainLoop().run(); }
void InProcessBackend::quitMessageLoop() { mainLoop().quit(); }

void InProcessBackend::doMessageLoopWork() {
  // Inside the loop's own handlers the loop cannot be pumped again; the work runs anyway.
  if (mainLoop().context().get_executor().running_in_this_thread()) return;
  mainLoop().runUntilIdle();
}

CefRefPtr<CefBrowser> InProcessBackend::createBrowser(const BrowserCreateParams& params) {
  CefRefPtr<BrowserImpl> browser;
  {
    std::lock_guard lock(mutex_);
    if (!token_) return nullptr;
    browser = new BrowserImpl(next_browser_id_++, params);
    browsers_.push_back(browser);
    if (params.is_popup) popups_[params.popup_id] = browser;
  }
  if (auto* view = dynamic_cast<views::BrowserViewImpl*>(params.view)) view->browserCreated(browser.get());
  browser->created();
  return browser.get();
}

void InProcessBackend::closeBrowserWithWindow(CefRefPtr<CefBrowser> browser) {
  if (auto* impl = dynamic_cast<BrowserImpl*>(browser.get())) impl->closeWithWindow();
}

std::vector<CefRefPtr<BrowserImpl>> InProcessBackend::browsers() const {
  std::lock_guard lock(mutex_);
  return browsers_;
}

CefRefPtr<BrowserImpl> InProcessBackend::browser(int id) const {
  std::lock_guard lock(mutex_);
  for (auto& b : browsers_)
    if (b->GetIdentifier() == id) return b;
  return nullptr;
}

void InProcessBackend::browserDestroyed(BrowserImpl* browser) {
  std::lock_guard lock(mutex_);
  std::erase_if(browsers_, [&](const auto& b) { return b.get() == browser; });
}

InProcessBackend::PopupOutcome InProcessBackend::openPopup(CefRefPtr<FrameImpl> opener, const PopupRequest& request) {
  PopupOutcome out;
  BrowserImpl* ob = opener ? opener->browserImpl() : nullptr;
  if (!ob || ob->destroyed() || !opener->IsValid()) {
    out.cancelled = true;
    return out;
  }
  {
    std::lock_guard lock(mutex_);
    out.popup_id = next_popup_id_++;
  }
  out.client = ob->params().client;
  out.settings = ob->params().settings;
  CefRefPtr<CefClient> opener_client = ob->params().client;
  auto life = opener_client ? opener_client->GetLifeSpanHandler() : nullptr;
  if (life)
    out.cancelled = life->OnBeforePopup(ob, opener, out.popup_id, request.url, request.frame_name,
                                        request.disposition, request.user_gesture, request.features,
                                        out.window_info, out.client, out.settings, out.extra_info,
                                        &out.no_javascript_access);
  if (out.cancelled) return out;

  BrowserCreateParams params;
  params.client = out.client;
  params.url = request.url;
  params.settings = out.settings;
  params.extra_info = out.extra_info ? out.extra_info->Copy() : nullptr;
  params.request_context = ob->params().request_context;
  params.is_popup = true;
  params.opener_id = ob->GetIdentifier();
  params.popup_id = out.popup_id;
  const CefPopupFeatures features = request.features;

  CefPostTask(TID_UI, base::BindOnce(
                          [](BrowserCreateParams p, CefPopupFeatures f) {
                            auto* self = InProcessBackend::current();
                            if (!self) return;
                            auto opener_view = views::BrowserViewImpl::forBrowser(p.opener_id);
                            if (!opener_view) {
                              self->createBrowser(p);
                              return;
                            }
                            auto opener_delegate = opener_view->browserViewDelegate();
                            CefRefPtr<CefBrowserViewDelegate> delegate;
                            if (opener_delegate)
                              delegate = opener_delegate->GetDelegateForPopupBrowserView(opener_view, p.settings,
                                                                                         p.client, false);
                            CefRefPtr<views::BrowserViewImpl> popup_view = new views::BrowserViewImpl(p, delegate);
                            const bool placed =
                                opener_delegate && opener_delegate->OnPopupBrowserViewCreated(opener_view, popup_view, false);
                            if (!placed) views::createDefaultPopupWindow(popup_view, f);
                          },
                          std::move(params), features));
  return out;
}

CefRefPtr<BrowserImpl> InProcessBackend::popupBrowser(int popup_id) const {
  std::lock_guard lock(mutex_);
  auto it = popups_.find(popup_id);
  return it == popups_.end() ? nullptr : it->second;
}

void InProcessBackend::setScriptResponder(ScriptResponder responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

void InProcessBackend::scriptExecuted(FrameImpl* frame, const ScriptRun& run) {
  ScriptResponder responder;
  {
    std::lock_guard lock(mutex_);
    responder = responder_;
  }
  if (!responder) return;
  CefRefPtr<CefFrame> f(frame);
  CefPostTask(TID_UI, base::BindOnce(
                          [](ScriptResponder r, CefRefPtr<CefFrame> fr, ScriptRun sr) {
                            if (fr->IsValid()) r(fr, sr);
                          },
                          std::move(responder), f, run));
}

void InProcessBackend::runAs(CefThreadId thread, const std::function<void()>& fn) {
  ThreadScope scope(thread);
  fn();
}

}  // namespace inprocess
}  // namespace runtime
