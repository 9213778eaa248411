/*
 * Keeps typed preferences for the whole process and for each request context, and owns the global
 * request context. A name has to be registered with a default through add before set accepts it,
 * and that default fixes the type of later values. Registration runs through handler callbacks:
 * startPreferences offers the global store and then the global context's own store, and
 * CreateContext does the same for each new context. Each store locks its own mutex, while
 * g_context_mutex guards only the pointer to the global context, which is set between
 * startPreferences and stopPreferences.
 */
#include "runtime/src/Preferences.h"

#include <atomic>

#include "runtime/include/CefTask.h"
#include "runtime/src/Backend.h"
#include "runtime/src/SchemeRegistry.h"

namespace runtime {

// The first registration of a name wins: a duplicate, an empty name or an invalid default returns
// false and changes nothing. The default is copied, so later edits to the caller's object don't
// reach the store.
bool PreferenceStore::add(const CefString& name, CefRefPtr<CefValue> default_value) {
  if (name.empty() || !default_value || !default_value->IsValid()) return false;
  std::lock_guard lock(mutex_);
  if (find(name.ToString())) return false;
  entries_.push_back({name.ToString(), default_value->Copy(), nullptr});
  return true;
}

// Takes no lock itself, because mutex_ is not recursive and the callers already hold it. The
// pointer leads into entries_, so it must not be used after the lock is released or an entry is
// added.
const PreferenceStore::Entry* PreferenceStore::find(const std::string& name) const {
  for (const auto& e : entries_)
    if (e.name == name) return &e;
  return nullptr;
}

bool PreferenceStore::has(const CefString& name) const {
  std::lock_guard lock(mutex_);
  return find(name.ToString()) != nullptr;
}

CefRefPtr<CefValue> PreferenceStore::get(const CefString& name) const {
  std::lock_guard lock(mutex_);
  const Entry* e = find(name.ToString());
  if (!e) return nullptr;
  // Handing out a copy keeps callers from changing the stored value without the type check in set.
  return (e->value ? e->value : e->default_value)->Copy();
}

// With include_defaults false, only explicitly set preferences appear. If "theme" defaults to
// "light" and was never set, all(false) leaves it out and all(true) gives "light"; setting it to
// "light" makes it appear in both.
CefRefPtr<CefDictionaryValue> PreferenceStore::all(bool include_defaults) const {
  std::lock_guard lock(mutex_);
  auto dict = CefDictionaryValue::Create();
  for (const auto& e : entries_) {
    if (e.value)
      dict->SetValue(e.name, e.value);
    else if (include_defaults)
      dict->SetValue(e.name, e.default_value);
  }
  return dict;
}

bool PreferenceStore::set(const CefString& name, CefRefPtr<CefValue> value, CefString& error) {
  std::lock_guard lock(mutex_);
  // find is const for the sake of the readers; the entry itself belongs to this non-const store,
  // so writing through the cast is allowed.
  auto* e = const_cast<Entry*>(find(name.ToString()));
  if (!e) {
    error = "Trying to modify an unregistered preference: " + name.ToString();
    return false;
  }
  // A null value means "back to the default". This has to come before the type check, which
  // dereferences value.
  if (!value) {
    e->value = nullptr;
    return true;
  }
  // Types must match exactly, with no conversion: a preference whose default is an int refuses a
  // double. On refusal the earlier value stays.
  if (value->GetType() != e->default_value->GetType()) {
    error = "Wrong type for preference: " + name.ToString();
    return false;
  }
  e->value = value->Copy();
  return true;
}

// Drops the registrations along with the values, so set fails for every name until add has run
// again.
void PreferenceStore::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

PreferenceStore& globalPreferences() {
  static PreferenceStore store;
  return store;
}

namespace {

// Holds no state of its own; each call goes to the process-wide store, so one instance stays
// usable across a stop and a new start.
class GlobalPreferenceManager final : public CefPreferenceManager {
 public:
  bool HasPreference(const CefString& name) override { return globalPreferences().has(name); }
  CefRefPtr<CefValue> GetPreference(const CefString& name) override { return globalPreferences().get(name); }
  CefRefPtr<CefDictionaryValue> GetAllPreferences(bool include_defaults) override {
    return globalPreferences().all(include_defaults);
  }
  bool CanSetPreference(const CefString& name) override { return globalPreferences().has(name); }
  bool SetPreference(const CefString& name, CefRefPtr<CefValue> value, CefString& error) override {
    return globalPreferences().set(name, std::move(value), error);
  }

 private:
  IMPLEMENT_REFCOUNTING(GlobalPreferenceManager);
};

// What contexts made from one another share.
struct Storage {
  CefString cache_path;
};

// Preferences and scheme factories belong to one context alone; only the Storage object can be
// common to several.
class RequestContextImpl final : public CefRequestContext {
 public:
  RequestContextImpl(std::shared_ptr<Storage> storage, CefRefPtr<CefRequestContextHandler> handler, bool global)
      : storage_(std::move(storage)), handler_(std::move(handler)), global_(global) {}

  bool HasPreference(const CefString& name) override { return prefs_.has(name); }
  CefRefPtr<CefValue> GetPreference(const CefString& name) override { return prefs_.get(name); }
  CefRefPtr<CefDictionaryValue> GetAllPreferences(bool include_defaults) override {
    return prefs_.all(include_defaults);
  }
  bool CanSetPreference(const CefString& name) override { return prefs_.has(name); }
  bool SetPreference(const CefString& name, CefRefPtr<CefValue> value, CefString& error) override {
    return prefs_.set(name, std::move(value), error);
  }

  bool IsSame(CefRefPtr<CefRequestContext> other) override { return other.get() == this; }
  bool IsSharingWith(CefRefPtr<CefRequestContext> other) override {
    auto* o = dynamic_cast<RequestContextImpl*>(other.get());
    // Compares the Storage objects, not their paths: two contexts created separately with the same
    // cache_path do not count as sharing.
    return o && o->storage_ == storage_;
  }
  bool IsGlobal() override { return global_; }
  CefRefPtr<CefRequestContextHandler> GetHandler() override { return handler_; }
  CefString GetCachePath() override { return storage_->cache_path; }
  bool RegisterSchemeHandlerFactory(const CefString& scheme_name, const CefString& domain_name,
                                    CefRefPtr<CefSchemeHandlerFactory> factory) override {
    return schemes_.add(scheme_name, domain_name, std::move(factory));
  }
  bool ClearSchemeHandlerFactories() override {
    schemes_.clear();
    return true;
  }

  PreferenceStore& prefs() { return prefs_; }
  const std::shared_ptr<Storage>& storage() const { return storage_; }

  // Registers the request-context preferences and tells the handler, on the UI thread.
  void initialize(bool announce) {
    if (auto handler = browserProcessHandler()) {
      // The registrar lives on the stack and refers to prefs_, so the handler may use the pointer
      // only during the callback.
      PreferenceRegistrarImpl registrar(prefs_);
      handler->OnRegisterCustomPreferences(CEF_PREFERENCES_TYPE_REQUEST_CONTEXT, &registrar);
    }
    if (announce && handler_) {
      // The bound reference keeps the context alive until the task has run, even if the creator
      // drops its own at once.
      CefRefPtr<CefRequestContext> self(this);
      CefPostTask(TID_UI, base::BindOnce(
                              [](CefRefPtr<CefRequestContext> context) {
                                context->GetHandler()->OnRequestContextInitialized(context);
                              },
                              self));
    }
  }

 private:
  std::shared_ptr<Storage> storage_;
  CefRefPtr<CefRequestContextHandler> handler_;
  bool global_;
  PreferenceStore prefs_;
  SchemeRegistry schemes_;
  IMPLEMENT_REFCOUNTING(RequestContextImpl);
};

std::mutex g_context_mutex;
CefRefPtr<RequestContextImpl> g_global_context;

}  // namespace

void startPreferences(CefRefPtr<CefBrowserProcessHandler> handler) {
  globalPreferences().clear();
  CefRefPtr<RequestContextImpl> global =
      new RequestContextImpl(std::make_shared<Storage>(Storage{runtimeSettings().cache_path}), nullptr, true);
  {
    // The context is published before the callbacks below, so they can already call
    // GetGlobalContext. The lock ends first, since that call takes the same mutex.
    std::lock_guard lock(g_context_mutex);
    g_global_context = global;
  }
  if (handler) {
    PreferenceRegistrarImpl registrar(globalPreferences());
    handler->OnRegisterCustomPreferences(CEF_PREFERENCES_TYPE_GLOBAL, &registrar);
  }
  // The global context was built with a null handler, so there is nobody to announce it to.
  global->initialize(false);
}

void stopPreferences() {
  std::lock_guard lock(g_context_mutex);
  // Drops only this reference; a caller still holding the global context keeps the object alive.
  g_global_context = nullptr;
  globalPreferences().clear();
}

}  // namespace runtime

CefRefPtr<CefPreferenceManager> CefPreferenceManager::GetGlobalPreferenceManager() {
  static CefRefPtr<CefPreferenceManager> manager = new runtime::GlobalPreferenceManager();
  return manager;
}

CefRefPtr<CefRequestContext> CefRequestContext::GetGlobalContext() {
  std::lock_guard lock(runtime::g_context_mutex);
  return runtime::g_global_context;
}

CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(const CefRequestContextSettings& settings,
                                                              CefRefPtr<CefRequestContextHandler> handler) {
  if (!runtime::backend()) return nullptr;
  CefRefPtr<runtime::RequestContextImpl> context = new runtime::RequestContextImpl(
      std::make_shared<runtime::Storage>(runtime::Storage{settings.cache_path}), std::move(handler), false);
  context->initialize(true);
  return context;
}

CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(CefRefPtr<CefRequestContext> other,
                                                              CefRefPtr<CefRequestContextHandler> handler) {
  // The cast gives null for a null other as well as for a foreign implementation, and both end in
  // a null result.
  auto* base = dynamic_cast<runtime::RequestContextImpl*>(other.get());
  if (!runtime::backend() || !base) return nullptr;
  // Contexts made from one another share the other's storage.
  CefRefPtr<runtime::RequestContextImpl> context =
      new runtime::RequestContextImpl(base->storage(), std::move(handler), false);
  // Preferences are registered afresh here, so values set on the other context are not carried
  // over.
  context->initialize(true);
  return context;
}
