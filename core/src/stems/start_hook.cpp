/*
 * Keeps one process-wide hook, taken from the first registration, and a flag per thread that
 * limits each thread to one attempt.
 */
#include "stems/start_hook.h"

#include <atomic>

namespace tavrik::stems {
namespace {
std::atomic<StartHook> g_hook{nullptr};
thread_local bool t_hook_ran = false;
}  // namespace

void register_worker_start_hook(StartHook hook) {
  StartHook empty = nullptr;
  g_hook.compare_exchange_strong(empty, hook, std::memory_order_acq_rel);
}

void run_worker_start_hook_once() {
  if (t_hook_ran) return;
  // Set even when no hook is found, so a thread that calls before registration will not run a
  // later one.
  t_hook_ran = true;
  if (StartHook hook = g_hook.load(std::memory_order_acquire)) hook();
}

}  // namespace tavrik::stems
