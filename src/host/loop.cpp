/*
 * Hands closures to the GLib main loop: a posted one moves to the heap, runs once, and is freed by
 * its source's destroy notify.
 */
#include "host/loop.h"

#include <glib.h>

#include <atomic>
#include <thread>

namespace tavrik::host {
namespace {

// Until set, this matches no running thread, so on_loop queues everything.
std::atomic<std::thread::id> g_loop_thread{};

gboolean run_once(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

void destroy_fn(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void set_loop_thread() { g_loop_thread.store(std::this_thread::get_id()); }

bool is_loop_thread() { return g_loop_thread.load() == std::this_thread::get_id(); }

void post(std::function<void()> fn) {
  // At the usual idle priority, busy default-priority sources could starve queued work.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(fn)), destroy_fn);
}

void on_loop(std::function<void()> fn) {
  if (is_loop_thread())
    fn();
  else
    post(std::move(fn));
}

}  // namespace tavrik::host
