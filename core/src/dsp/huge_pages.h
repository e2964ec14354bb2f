#pragma once
// Large lists of floats on huge pages where the system allows.
#include <cstddef>
#include <vector>

namespace tavrik::dsp {

// A list of n copies of `value` whose memory the system is asked to back
// with huge pages. Fresh memory costs a fault per page at first touch; a
// list of a track's length touches thousands of small pages, a few huge ones.
std::vector<float> huge_page_floats(std::size_t n, float value = 0.0f);

}  // namespace tavrik::dsp
