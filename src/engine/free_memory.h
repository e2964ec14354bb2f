#pragma once
// Memory that the allocator keeps after work goes back to the system once the
// program has been idle a moment, never in the middle of work. glibc keeps
// what a thread's arena freed for that arena's next use, and malloc_trim never
// shrinks the top of an arena other than the main one, so a separation or a
// burst of commands on many threads would leave the process at its peak size
// for good. Giving it back on every free instead (a low trim threshold) makes
// each next large buffer fault its pages in again, which halved the speed of
// a burst of commands.
namespace tavrik {

// Sets the allocator's thresholds to the values glibc's own sliding ones reach
// after the first large block: blocks under 32 MB come from the arenas, and an
// arena keeps up to 64 MB of free top for its next blocks; and at most one
// arena a core (two at least). Call first in main, before any thread starts.
void configure_allocator();

// Makes the calling thread's arena one that the next trim shrinks to its used
// part. Between two trims only the first call of a thread costs more than a
// load and a compare.
void mark_arena_for_trim();

// Returns the free pages of the main arena and of every marked arena to the
// system now. Costs a walk over the free lists: call it after work.
void return_free_memory();

// Brackets a command's work and marks its thread's arena. Once no command has
// run for a moment after the last one of a burst ended, free memory is
// returned on a thread of its own; that trim is never dropped.
void command_started();
void command_ended();

// The end of a job outside the commands (an analysis, a split, a read of the
// composition): marks the calling thread's arena and asks for the same trim,
// made once no command has run for that moment. It does not put the trim off
// itself, so a job that recurs (the composition's polling) cannot hold it back.
void work_ended();

// While one lives, the free top of an arena beyond 8 MB goes back at each
// free, as before the idle trim. For a read whose cost a hostile input can
// drive up (a composition's 1.2 M values): its vectors grow past the mapping
// threshold and leave the copies they outgrew at the top of the heap, which
// the usual 64 MB would keep, doubling the read's peak.
class TightTrim {
 public:
  TightTrim();
  ~TightTrim();
  TightTrim(const TightTrim&) = delete;
  TightTrim& operator=(const TightTrim&) = delete;
};

// While one lives, blocks of `from_bytes` (1 MB unless said) and more are
// mapped on their own and go back to the system when freed (from the lowest
// such size of those that live), and the free top of an arena beyond 8 MB
// goes back at each free (else the top would serve the blocks in place of a
// mapping). For work on many threads that each take and free buffers of some
// MB in turn (the separation's windows): in the arenas, what each thread had
// freed stayed resident beside what it used, together more than the buffers
// in use. Mapping costs little beside such work, unless the blocks are taken
// and freed many times over: each mapping faults its pages in anew.
inline constexpr int kMappedBlockBytes = 1 << 20;
class MappedBlocks {
 public:
  explicit MappedBlocks(int from_bytes = kMappedBlockBytes);
  ~MappedBlocks();
  MappedBlocks(const MappedBlocks&) = delete;
  MappedBlocks& operator=(const MappedBlocks&) = delete;

 private:
  int from_bytes_;
};

}  // namespace tavrik
