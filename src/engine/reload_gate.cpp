/*
 * Lets threads block on a condition variable until a given id is recorded or the reload ends,
 * whichever comes first.
 */
#include "engine/reload_gate.h"

namespace tavrik {

void ReloadGate::begin() {
  std::lock_guard lock(m_);
  running_ = true;
  arrived_.clear();
}

void ReloadGate::arrived(const std::string& id) {
  {
    std::lock_guard lock(m_);
    if (!running_) return;
    arrived_.insert(id);
  }
  cv_.notify_all();
}

void ReloadGate::end() {
  {
    std::lock_guard lock(m_);
    running_ = false;
    arrived_.clear();
  }
  cv_.notify_all();
}

void ReloadGate::wait_for(const std::string& id) {
  std::unique_lock lock(m_);
  // end() clears arrived_, so a waiter that wakes late finds its id gone and gets out through
  // !running_.
  cv_.wait(lock, [&] { return !running_ || arrived_.contains(id); });
}

bool ReloadGate::running() {
  std::lock_guard lock(m_);
  return running_;
}

ReloadGate& reload_gate() {
  static ReloadGate gate;
  return gate;
}

}  // namespace tavrik
