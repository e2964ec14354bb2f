#pragma once
// Detached threads with a name and a stack size. Threads are never joined.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tavrik::host {

inline constexpr std::size_t kDefaultStack = 0;  // the system's default

// Starts a detached thread running `body` at the normal policy, never the
// creator's. The name is cut to the 15 characters
// that Linux keeps; an empty name leaves the thread unnamed. On failure returns
// the system's error text and runs nothing.
bool start_thread(std::string_view name, std::size_t stack_bytes, std::function<void()> body,
                  std::string* error = nullptr);

// Lowers the calling thread below normal (nice 10); a refusal is ignored.
void lower_thread_priority();

// Starts a thread with `stack_bytes` of stack and waits for it to end.
bool run_thread_and_wait(std::string_view name, std::size_t stack_bytes, std::function<void()> body,
                         std::string* error);

}  // namespace tavrik::host
