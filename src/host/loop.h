#pragma once
// The loop thread: the main thread running the GLib main loop.
#include <functional>

namespace tavrik::host {

// Queues `fn` to run on the loop thread, after what is already queued. Any thread.
void post(std::function<void()> fn);
// Runs `fn` now when called on the loop thread, else queues it.
void on_loop(std::function<void()> fn);
bool is_loop_thread();
// Marks the calling thread as the loop thread.
void set_loop_thread();

}  // namespace tavrik::host
