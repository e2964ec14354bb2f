#include "stems/resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavrik::stems {
namespace {

// Kernel: sinc(u) * I0(beta * sqrt(1 - (u / 32)^2)) / I0(beta) for 0 <= u <= 32,
// tabulated at 512 points per unit and read with linear interpolation. The
// argument is scaled by the cut-off, 0.96 of the lower Nyquist frequency.
constexpr double kBeta = 8.6;
constexpr int kTablePerUnit = 512;
constexpr int kHalfWidthUnits = 32;
constexpr int kTableLast = kTablePerUnit * kHalfWidthUnits;  // 16,384
constexpr double kCutoffFactor = 0.96;

// Modified Bessel function I0 from its power series in (z/2)^2.
double bessel_i0(double quarter_z_squared) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k <= 59; ++k) {
    term = term * quarter_z_squared / (static_cast<double>(k) * k);
    sum += term;
    if (term < sum * 1e-14) break;
  }
  return sum;
}

std::vector<double> kernel_table() {
  const double i0_beta = bessel_i0(kBeta * kBeta / 4.0);
  std::vector<double> table(kTableLast + 1);
  for (int j = 0; j <= kTableLast; ++j) {
    const double u = static_cast<double>(j) / kTablePerUnit;
    const double s = j == 0 ? 1.0 : std::sin(std::numbers::pi * u) / (std::numbers::pi * u);
    const double x = u / kHalfWidthUnits;
    const double b = kBeta * std::sqrt(std::max(0.0, 1.0 - x * x));
    table[j] = s * bessel_i0(b * b / 4.0) / i0_beta;
  }
  return table;
}

double cutoff_of(std::uint32_t source_hz, std::uint32_t target_hz) {
  const double ratio = static_cast<double>(target_hz) / source_hz;
  return kCutoffFactor * std::min(ratio, 1.0);
}

}  // namespace

std::size_t sinc_half_width(std::uint32_t source_hz, std::uint32_t target_hz) {
  return static_cast<std::size_t>(std::ceil(kHalfWidthUnits / cutoff_of(source_hz, target_hz)));
}

std::vector<float> resample_sinc(std::span<const float> in, std::uint32_t source_hz, std::uint32_t target_hz) {
  if (in.empty()) return {};
  if (source_hz == target_hz) return std::vector<float>(in.begin(), in.end());
  if (source_hz == 0 || target_hz == 0) return {};  // no rate to convert from or to

  const std::vector<double> table = kernel_table();
  const double ratio = static_cast<double>(target_hz) / source_hz;
  const double cutoff = cutoff_of(source_hz, target_hz);
  const auto half = static_cast<std::int64_t>(sinc_half_width(source_hz, target_hz));
  const auto n = static_cast<std::int64_t>(in.size());
  const auto out_len = static_cast<std::size_t>(std::round(static_cast<double>(n) * ratio));

  std::vector<float> out(out_len);
  for (std::size_t k = 0; k < out_len; ++k) {
    const double t = static_cast<double>(k) / ratio;
    const auto j = static_cast<std::int64_t>(std::floor(t));
    const std::int64_t q0 = std::max<std::int64_t>(j - half + 1, 0);
    const std::int64_t q1 = std::min<std::int64_t>(j + half, n - 1);
    double sum = 0.0;
    for (std::int64_t q = q0; q <= q1; ++q) {
      const double a = std::abs(cutoff * (t - static_cast<double>(q))) * kTablePerUnit;
      const auto u = static_cast<std::int64_t>(a);
      if (u >= kTableLast) continue;
      const double f = a - static_cast<double>(u);
      sum += ((1.0 - f) * table[u] + f * table[u + 1]) * in[q];
    }
    out[k] = static_cast<float>(sum * cutoff);
  }
  return out;
}

}  // namespace tavrik::stems
