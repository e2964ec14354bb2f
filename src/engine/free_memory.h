#pragma once
// Memory that the allocator keeps after work is given back to the system.
// glibc keeps what a thread's arena freed for that arena's next use, so a
// separation or a burst of commands on many threads would leave the process
// at its peak size for good.
namespace tavrik {

// Sets the allocator's thresholds; call first in main, before any thread
// starts. glibc otherwise raises its trim threshold with every large block
// freed, up to 64 MB, and malloc_trim never shrinks the top of an arena other
// than the main one, so a separation or a burst of commands left tens of MB
// resident in each arena its threads had used. A fixed trim threshold gives
// back the top of any arena on free; blocks up to the mapping threshold still
// come from the arenas, so the commands' answers are not mapped one by one.
void configure_allocator();

// Returns the allocator's free pages of every arena to the system. Costs a
// walk over the free lists: call it after work, not within it.
void return_free_memory();

// Brackets a command's work. When the last command of a burst ends, free
// memory is returned on a thread of its own, at most once a second; the last
// burst's trim is put off until that second has passed, never dropped.
void command_started();
void command_ended();

}  // namespace tavrik
