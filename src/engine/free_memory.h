#pragma once
// Memory that the allocator keeps after work is given back to the system.
// glibc keeps what a thread's arena freed for that arena's next use, so a
// separation or a burst of commands on many threads would leave the process
// at its peak size for good.
namespace tavrik {

// Limits the allocator to two arenas. Call first in main, before any thread
// starts. glibc gives threads up to eight arenas per core, and malloc_trim
// cannot shrink the top of an arena other than the main one, so a separation
// or a burst of commands spread over many threads left tens of MB resident in
// each; with two, nearly all of it returns. The work's buffers are few and
// large, and the commands' answers are built on a handful of threads, so the
// arenas' locks are not what limits them.
void limit_allocator_arenas();

// Returns the allocator's free pages of every arena to the system. Costs a
// walk over the free lists: call it after work, not within it.
void return_free_memory();

// Brackets a command's work. When the last command of a burst ends, free
// memory is returned on a thread of its own, at most once a second; the last
// burst's trim is put off until that second has passed, never dropped.
void command_started();
void command_ended();

}  // namespace tavrik
