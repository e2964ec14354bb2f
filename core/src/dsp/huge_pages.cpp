#include "dsp/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

#include "dsp/parallel.h"

namespace tavrik::dsp {
namespace {

// Lists shorter than this fault their pages in on one thread.
constexpr std::size_t kFaultChunkFloats = std::size_t{1} << 20;
constexpr std::size_t kSmallPageFloats = 4096 / sizeof(float);

}  // namespace

std::vector<float> huge_page_floats(std::size_t n, float value) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  std::vector<float> v;
  v.reserve(n);
  // Only whole huge pages inside the list; a refusal keeps normal pages.
  const auto begin = reinterpret_cast<std::uintptr_t>(v.data());
  const std::uintptr_t first = (begin + kHuge - 1) / kHuge * kHuge;
  const std::uintptr_t last = (begin + n * sizeof(float)) / kHuge * kHuge;
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  // A track's list is hundreds of megabytes whose first touch (the system
  // finding and clearing its pages) takes most of a second on one thread:
  // the pages are touched side by side, and the fill below finds them ready.
  float* const raw = v.data();
  parallel_chunks(n, kFaultChunkFloats, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; i += kSmallPageFloats) raw[i] = value;
  });
  v.assign(n, value);
  return v;
}

}  // namespace tavrik::dsp
