#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace CameraExtension {

// A lock that runs a closure while it is held. The lock is released when the closure returns
// or throws; a thrown exception passes on to the caller. Not recursive.
class UncheckedLockable {
 public:
  virtual ~UncheckedLockable() = default;

  template <class F>
  std::invoke_result_t<F&> withLockUnchecked(F&& body) {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
      runLocked([&body] { std::invoke(body); });
    } else if constexpr (std::is_reference_v<R>) {
      std::remove_reference_t<R>* result = nullptr;
      runLocked([&body, &result] { result = &std::invoke(body); });
      return *result;
    } else {
      std::optional<R> result;
      runLocked([&body, &result] { result.emplace(std::invoke(body)); });
      return std::move(*result);
    }
  }

 protected:
  virtual void runLocked(const std::function<void()>& body) = 0;
};

// The lightweight exclusive lock of the process, holding no state of its own.
class UnfairLock final : public UncheckedLockable {
 protected:
  void runLocked(const std::function<void()>& body) override {
    std::lock_guard guard(mutex_);
    body();
  }

 private:
  std::mutex mutex_;
};

// The same lock kept in a separately allocated block, freed with the object.
class LegacyUnfairLock final : public UncheckedLockable {
 public:
  LegacyUnfairLock() : lock(std::make_unique<std::mutex>()) {}

 protected:
  void runLocked(const std::function<void()>& body) override {
    std::lock_guard guard(*lock);
    body();
  }

 private:
  std::unique_ptr<std::mutex> lock;
};

}  // namespace CameraExtension
