#pragma once
// Detached threads with a name and a stack size. Threads are never joined.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavrik::host {

inline constexpr std::size_t kDefaultStack = 0;  // the system's default
// The stack of each of the engine's long-lived threads.
inline constexpr std::size_t kLongLivedStack = 2u << 20;

// Starts a detached thread running `body` at the normal policy, never the
// creator's. The name is cut to the 15 characters
// that Linux keeps; an empty name leaves the thread unnamed. On failure gives
// the system's error text and runs nothing.
std::optional<std::string> start_thread(std::string_view name, std::size_t stack_bytes, std::function<void()> body);

// Starts one of the engine's long-lived threads with kLongLivedStack. One that
// cannot be created stays absent for the run: says so once on standard error
// and gives false.
bool start_long_lived(std::string_view name, std::function<void()> body);

// While set, every thread start first asks `refuse` with the thread's name and
// stack size; a non-zero answer fails the start with that error number. For
// tests of the failure paths; null lets every start through again.
using StartRefusal = int (*)(std::string_view name, std::size_t stack_bytes);
void set_start_refusal(StartRefusal refuse);

// Lowers the calling thread below normal (nice 10); a refusal is ignored.
void lower_thread_priority();

// Starts a thread with `stack_bytes` of stack and waits for it to end; the
// system's error text when it cannot be started.
std::optional<std::string> run_thread_and_wait(std::string_view name, std::size_t stack_bytes,
                                               std::function<void()> body);

}  // namespace tavrik::host
