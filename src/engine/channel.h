#pragma once
// Unbounded first-in first-out queue between threads. A send after the
// receiving end is gone is dropped; the receiver waits for the next item.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tavrik {

namespace channel_detail {
template <class T>
struct State {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> items;
  bool receiver_gone = false;
};
}  // namespace channel_detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  // Gives false, dropping `item`, when the receiving end is gone.
  bool send(T item) const {
    {
      std::lock_guard<std::mutex> g(state_->mutex);
      if (state_->receiver_gone) return false;
      state_->items.push_back(std::move(item));
    }
    state_->ready.notify_one();
    return true;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Sender(std::shared_ptr<channel_detail::State<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (!state_) return;
    std::lock_guard<std::mutex> g(state_->mutex);
    state_->receiver_gone = true;
    state_->items.clear();
  }

  // Waits for the next item.
  T recv() {
    std::unique_lock<std::mutex> g(state_->mutex);
    state_->ready.wait(g, [&] { return !state_->items.empty(); });
    return pop();
  }
  // The next item, waiting at most `timeout`.
  template <class Rep, class Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock<std::mutex> g(state_->mutex);
    if (!state_->ready.wait_for(g, timeout, [&] { return !state_->items.empty(); })) return std::nullopt;
    return pop();
  }
  std::optional<T> try_recv() {
    std::lock_guard<std::mutex> g(state_->mutex);
    if (state_->items.empty()) return std::nullopt;
    return pop();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Receiver(std::shared_ptr<channel_detail::State<T>> s) : state_(std::move(s)) {}
  T pop() {
    T item = std::move(state_->items.front());
    state_->items.pop_front();
    return item;
  }
  std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<channel_detail::State<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace tavrik
