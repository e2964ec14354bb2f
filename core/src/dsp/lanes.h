#pragma once
// Four 32-bit floats handled by one instruction (GCC vector extensions): each
// lane rounds exactly as the scalar operation does, and a comparison gives -1
// in the lanes where it holds, so selections need no branch.
#include <cstdint>
#include <cstring>

namespace tavrik::dsp {

using Lanes = float __attribute__((vector_size(16)));
using LaneMask = std::int32_t __attribute__((vector_size(16)));

inline Lanes load_lanes(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store_lanes(float* p, Lanes v) { std::memcpy(p, &v, sizeof v); }

}  // namespace tavrik::dsp
