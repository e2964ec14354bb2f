#include "dsp/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace tavrik::dsp {

std::vector<float> huge_page_floats(std::size_t n, float value) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  std::vector<float> v;
  v.reserve(n);
  // Only whole huge pages inside the list; a refusal keeps normal pages.
  const auto begin = reinterpret_cast<std::uintptr_t>(v.data());
  const std::uintptr_t first = (begin + kHuge - 1) / kHuge * kHuge;
  const std::uintptr_t last = (begin + n * sizeof(float)) / kHuge * kHuge;
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  v.assign(n, value);
  return v;
}

}  // namespace tavrik::dsp
