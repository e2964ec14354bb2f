#pragma once
// Real-input fast Fourier transform of one length, unnormalised. The plan of
// each length is made once per process and shared; each RealFft owns its
// buffers, so instances may run on different threads at once.
#include <complex>
#include <cstddef>

namespace tavrik::dsp {

class RealFft {
 public:
  explicit RealFft(std::size_t n);  // n >= 2, even
  ~RealFft();
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  std::size_t size() const { return n_; }
  float* real() { return real_; }                      // n values
  std::complex<float>* spectrum() { return spec_; }    // n / 2 + 1 bins

  void forward();  // real() -> spectrum(); real() may be overwritten
  void inverse();  // spectrum() (a half spectrum) -> real(); spectrum() may be overwritten

 private:
  std::size_t n_;
  float* real_;
  std::complex<float>* spec_;
  void* fwd_;
  void* inv_;
};

}  // namespace tavrik::dsp
