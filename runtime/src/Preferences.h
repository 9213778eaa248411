#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/include/CefApp.h"
#include "runtime/include/CefRequestContext.h"

namespace runtime {

// Registered preferences with their defaults and current values, in registration order.
class PreferenceStore {
 public:
  bool add(const CefString& name, CefRefPtr<CefValue> default_value);
  bool has(const CefString& name) const;
  CefRefPtr<CefValue> get(const CefString& name) const;
  CefRefPtr<CefDictionaryValue> all(bool include_defaults) const;
  bool set(const CefString& name, CefRefPtr<CefValue> value, CefString& error);
  void clear();

 private:
  struct Entry {
    std::string name;
    CefRefPtr<CefValue> default_value;
    CefRefPtr<CefValue> value;  // null: the default
  };
  const Entry* find(const std::string& name) const;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

class PreferenceRegistrarImpl final : public CefPreferenceRegistrar {
 public:
  explicit PreferenceRegistrarImpl(PreferenceStore& store) : store_(store) {}
  bool AddPreference(const CefString& name, CefRefPtr<CefValue> default_value) override {
    return store_.add(name, std::move(default_value));
  }

 private:
  PreferenceStore& store_;
};

// The global preference manager's store.
PreferenceStore& globalPreferences();

// Start-up and shutdown of the preferences and the global request context.
void startPreferences(CefRefPtr<CefBrowserProcessHandler> handler);
void stopPreferences();

}  // namespace runtime
