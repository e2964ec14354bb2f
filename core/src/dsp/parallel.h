#pragma once
// Splits independent work over a few threads of its own and waits for them.
#include <cstddef>
#include <functional>

namespace tavrik::dsp {

// Calls body(begin, end) on contiguous chunks that cover [0, n), at most one
// chunk per thread and none shorter than `min_chunk` (except a lone one). The
// calling thread runs the first chunk. Returns when every chunk is done; the
// first exception of a chunk is rethrown. Chunks must not share written data.
// The caller's stop (dsp/stop.h) is the stop of every chunk's thread.
void parallel_chunks(std::size_t n, std::size_t min_chunk, const std::function<void(std::size_t, std::size_t)>& body);

// The number of threads parallel_chunks uses at most: the machine's cores, 1 to 4.
std::size_t parallel_width();

}  // namespace tavrik::dsp
