#pragma once
// Memory that the allocator keeps after work is given back to the system.
// glibc keeps what a thread's arena freed for that arena's next use, so a
// separation or a burst of commands on many threads would leave the process
// at its peak size for good.
namespace tavrik {

// Returns the allocator's free pages of every arena to the system. Costs a
// walk over the free lists: call it after work, not within it.
void return_free_memory();

// Brackets a command's work. When the last command of a burst ends, free
// memory is returned on a thread of its own, at most once a second; the last
// burst's trim is put off until that second has passed, never dropped.
void command_started();
void command_ended();

}  // namespace tavrik
