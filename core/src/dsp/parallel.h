#pragma once
// Splits independent work over threads of its own and waits for them.
#include <cstddef>
#include <exception>
#include <functional>
#include <initializer_list>
#include <thread>

namespace tavrik::dsp {

// Calls body(begin, end) on contiguous chunks that cover [0, n), none
// shorter than `min_chunk` (except a lone one), on at most parallel_width()
// threads: one chunk per thread when no more chunks of `min_chunk` fit than
// the width (the calling thread runs the first), else up to four per thread,
// each taken in order by the next free one (and by the threads of an ended
// part around it, see parallel_parts). Returns when every chunk is done; the
// first exception of a chunk is rethrown. Chunks must not share written data.
// The caller's stop (dsp/stop.h) is the stop of every chunk's thread.
void parallel_chunks(std::size_t n, std::size_t min_chunk, const std::function<void(std::size_t, std::size_t)>& body);

// Calls part(i) for every i in [0, weights.size()) side by side, each on its
// own thread with a share of the width by its weight (at least 1) for the
// work it splits again; with fewer threads than parts, the parts go in
// chunks as parallel_chunks makes them. Once a part has ended, its share of
// threads takes the tasks and chunks of the others (those of parallel_tasks,
// and of parallel_chunks in more chunks than threads, at any depth) until
// every part has ended, each at a width of 1. Exceptions and the stop as in
// parallel_chunks.
void parallel_parts(std::initializer_list<std::size_t> weights, const std::function<void(std::size_t)>& part);

// Calls task(i) for every i in [0, n), each i taken in order by the next free
// thread (of its own, or of an ended part around it), so that tasks of unequal
// cost keep every thread busy. Exceptions and the stop as in parallel_chunks.
void parallel_tasks(std::size_t n, const std::function<void(std::size_t)>& task);

// Runs a task on a thread of its own beside what the caller does next, until
// wait(), with the caller's stop and a width of 1; with a width of 1 (or no
// thread to spare), at once on the caller's thread. wait() rethrows the
// task's exception; the destructor waits and drops it, for a caller that
// leaves by an exception of its own.
class Beside {
 public:
  explicit Beside(const std::function<void()>& task);
  ~Beside();
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;
  void wait();

 private:
  std::thread thread_;
  std::exception_ptr failed_;
};

// The number of threads parallel_chunks uses at most: the cores this process
// may run on (1 when it is held to one, as by taskset), at most 32. Within a
// chunk of parallel_chunks, the chunk's share of its caller's width: work
// split again inside a chunk keeps to the cores the chunks were given.
std::size_t parallel_width();

// While it lives, parallel_width() is `width` (at least 1) in every thread,
// whatever the machine's cores: for comparing a run on many threads with one
// on a single thread. Not to be nested or made on two threads at once.
class ParallelWidthScope {
 public:
  explicit ParallelWidthScope(std::size_t width);
  ~ParallelWidthScope();
  ParallelWidthScope(const ParallelWidthScope&) = delete;
  ParallelWidthScope& operator=(const ParallelWidthScope&) = delete;
};

}  // namespace tavrik::dsp
