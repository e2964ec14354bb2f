#include "dsp/fft.h"

#include <fftw3.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <utility>

namespace tavrik::dsp {
namespace {

// FFTW ends the process when an allocation of its own fails: its planner's
// twiddle tables and solver records, an execution's buffers beyond what its
// stack holds. So before a transform is planned or made, room for them is
// taken and given back on the calling thread, whose arena then holds it for
// FFTW's own allocations; without it the transform fails as out of memory.
// A plan of n points takes some 8 n bytes of tables; four times that, and a
// MiB for the planner's records, leave room to spare.
constexpr std::size_t kRoomBytesPerPoint = 32;
constexpr std::size_t kRoomSlackBytes = std::size_t{1} << 20;

void ensure_room(std::size_t n) {
  void* volatile probe = std::malloc(kRoomBytesPerPoint * n + kRoomSlackBytes);  // volatile: never elided
  if (!probe) throw std::bad_alloc();
  std::free(probe);
}

// Plans live for the whole process; the planner is not thread-safe, execution
// with fresh arrays of the same alignment is.
std::pair<fftwf_plan, fftwf_plan> plans_for(std::size_t n) {
  static std::mutex mu;
  static std::map<std::size_t, std::pair<fftwf_plan, fftwf_plan>> cache;
  std::lock_guard lock(mu);
  auto it = cache.find(n);
  if (it != cache.end()) return it->second;
  float* r = fftwf_alloc_real(n);
  fftwf_complex* c = fftwf_alloc_complex(n / 2 + 1);
  if (!r || !c) {
    fftwf_free(r);
    fftwf_free(c);
    throw std::bad_alloc();
  }
  const int len = static_cast<int>(n);
  fftwf_plan f = fftwf_plan_dft_r2c_1d(len, r, c, FFTW_ESTIMATE);
  fftwf_plan b = fftwf_plan_dft_c2r_1d(len, c, r, FFTW_ESTIMATE);
  fftwf_free(r);
  fftwf_free(c);
  if (!f || !b) throw std::bad_alloc();
  cache.emplace(n, std::make_pair(f, b));
  return {f, b};
}

}  // namespace

RealFft::RealFft(std::size_t n) : n_(n) {
  ensure_room(n);
  auto [f, b] = plans_for(n);
  fwd_ = f;
  inv_ = b;
  real_ = fftwf_alloc_real(n);
  spec_ = reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(n / 2 + 1));
  if (!real_ || !spec_) {
    fftwf_free(real_);
    fftwf_free(spec_);
    throw std::bad_alloc();
  }
}

RealFft::~RealFft() {
  fftwf_free(real_);
  fftwf_free(spec_);
}

void RealFft::forward() {
  fftwf_execute_dft_r2c(static_cast<fftwf_plan>(fwd_), real_, reinterpret_cast<fftwf_complex*>(spec_));
}

void RealFft::inverse() {
  fftwf_execute_dft_c2r(static_cast<fftwf_plan>(inv_), reinterpret_cast<fftwf_complex*>(spec_), real_);
}

}  // namespace tavrik::dsp
