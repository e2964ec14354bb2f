#pragma once
// A value behind its own lock, and a cell that takes one value only.
#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

namespace tavrik {

template <class T>
class Locked {
 public:
  // Holds the lock while it lives; gives access to the value.
  class Guard {
   public:
    explicit Guard(Locked& l) : lock_(l.mutex_), value_(l.value_) {}
    T& operator*() { return value_; }
    T* operator->() { return &value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T& value_;
  };

  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  Guard lock() { return Guard(*this); }

  // Runs `f` on the value under the lock and gives its result.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard<std::mutex> g(mutex_);
    return std::forward<F>(f)(value_);
  }

  T copy() {
    std::lock_guard<std::mutex> g(mutex_);
    return value_;
  }
  // The old value is destroyed after the lock is released.
  void set(T value) {
    {
      std::lock_guard<std::mutex> g(mutex_);
      std::swap(value_, value);
    }
  }

 private:
  std::mutex mutex_;
  T value_{};
};

// Set once; later offers are dropped. Readers never wait once it is set.
template <class T>
class OnceCell {
 public:
  // Gives true when `value` was taken, false when the cell already held one.
  bool set(T value) {
    std::lock_guard<std::mutex> g(mutex_);
    if (set_.load(std::memory_order_relaxed)) return false;
    value_.emplace(std::move(value));
    set_.store(true, std::memory_order_release);
    return true;
  }
  // The value, or nullptr while none was set.
  const T* get() const { return set_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

 private:
  std::mutex mutex_;
  std::atomic<bool> set_{false};
  std::optional<T> value_;
};

}  // namespace tavrik
