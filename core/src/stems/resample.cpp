#include "stems/resample.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <numeric>

#include "stems/workers.h"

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

// Output k sits at input position k * M / L (L = target / g, M = source / g,
// g their greatest common divisor), so outputs k and k + L share a fraction and
// a set of taps. Up to this many phases the taps are tabulated once (every
// common pair of rates has at most 441); rarer pairs compute them per output.
constexpr std::uint64_t kMostTabulatedPhases = 1024;
// Outputs of one phase summed side by side: each keeps its own sum in tap
// order, so the lanes only break the one long chain of dependent adds.
constexpr std::size_t kLanes = 8;  // lane_outputs spells out eight
// Outputs per piece when one signal is shared among worker threads.
constexpr std::size_t kPieceOutputs = 1 << 16;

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

// The taps of one output: weights of inputs j + first .. j + first + size - 1,
// where j is the input at or before the output's position.
struct Taps {
  std::int64_t first = 0;
  std::vector<double> weights;
};

}  // namespace

// What every output of one conversion shares.
class SincResampler::Plan {
 public:
  Plan(std::uint32_t source_hz, std::uint32_t target_hz)
      : table_(kernel_table()),
        cutoff_(cutoff_of(source_hz, target_hz)),
        half_(static_cast<std::int64_t>(sinc_half_width(source_hz, target_hz))) {
    const std::uint32_t g = std::gcd(source_hz, target_hz);
    up_ = target_hz / g;
    down_ = source_hz / g;
    if (up_ <= kMostTabulatedPhases)
      for (std::uint64_t p = 0; p < up_; ++p) phases_.push_back(taps_at(fraction(p)));
  }

  std::uint64_t up() const { return up_; }
  std::uint64_t down() const { return down_; }
  double cutoff() const { return cutoff_; }
  std::size_t reach() const { return static_cast<std::size_t>(half_) + 1; }
  bool tabulated() const { return !phases_.empty(); }
  const Taps& phase(std::uint64_t p) const { return phases_[p]; }
  double fraction(std::uint64_t p) const { return static_cast<double>(p * down_ % up_) / static_cast<double>(up_); }

  // Input q = j + d (d = 1 - half .. half) weighs kernel(cutoff * (frac - d));
  // the kernel is zero from 32 units on, so those taps are left out.
  Taps taps_at(double frac) const {
    Taps t;
    bool started = false;
    for (std::int64_t d = 1 - half_; d <= half_; ++d) {
      const double a = std::abs(cutoff_ * (frac - static_cast<double>(d))) * kTablePerUnit;
      const auto u = static_cast<std::int64_t>(a);
      if (u >= kTableLast) {
        if (started) break;
        continue;
      }
      if (!started) t.first = d;
      started = true;
      const double f = a - static_cast<double>(u);
      t.weights.push_back((1.0 - f) * table_[u] + f * table_[u + 1]);
    }
    return t;
  }

 private:
  std::vector<double> table_;
  double cutoff_;
  std::int64_t half_;
  std::uint64_t up_ = 1, down_ = 1;
  std::vector<Taps> phases_;
};

namespace {
using Plan = SincResampler::Plan;

// One output, with the inputs beyond either end left out.
double one_output(const Taps& taps, const SincInput& in, std::int64_t j) {
  const auto n = static_cast<std::int64_t>(in.total);
  const std::int64_t q0 = std::max<std::int64_t>(j + taps.first, 0);
  const std::int64_t q1 = std::min<std::int64_t>(j + taps.first + static_cast<std::int64_t>(taps.weights.size()), n);
  double sum = 0.0;
  for (std::int64_t q = q0; q < q1; ++q) sum += taps.weights[static_cast<std::size_t>(q - j - taps.first)] * in.at(q);
  return sum;
}

// The inputs that outputs [first, end) reach, dealt into `down` streams:
// stream r holds inputs base + r, base + r + down, ..., so that the inputs of
// lanes of one phase (down apart) lie side by side. Inputs beyond either end
// are zeros, which add nothing to a sum; so are those from the stream's base
// to `lo`, which no output reaches and `in` need not hold.
struct Streams {
  std::int64_t base = 0;
  std::size_t length = 0;  // per stream
  std::vector<float> values;  // stream-major
  const float* at(std::int64_t q, std::uint64_t down) const {
    const auto rel = static_cast<std::uint64_t>(q - base);
    return &values[(rel % down) * length + rel / down];
  }
};

Streams deal_inputs(const SincInput& in, std::int64_t lo, std::int64_t hi, std::uint64_t down) {
  Streams s;
  const auto m = static_cast<std::int64_t>(down);
  s.base = (lo >= 0 ? lo / m : -((-lo + m - 1) / m)) * m;
  s.length = static_cast<std::size_t>((hi - s.base + m - 1) / m) + kLanes;
  s.values.assign(s.length * down, 0.0f);
  const auto n = static_cast<std::int64_t>(in.total);
  for (std::int64_t q = std::max<std::int64_t>(lo, 0); q < std::min(hi, n); ++q)
    const_cast<float&>(*s.at(q, down)) = in.at(q);
  return s;
}

// kLanes outputs of one phase whose first input is q0: each lane keeps its own
// sum in tap order, so a lane's value is that of the output summed alone.
void lane_outputs(const Taps& taps, const Streams& s, std::int64_t q0, std::uint64_t down, double* sums) {
  // Eight named sums stay in registers, where an array would go through memory.
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0, s5 = 0, s6 = 0, s7 = 0;
  const std::size_t count = taps.weights.size();
  const auto rel = static_cast<std::uint64_t>(q0 - s.base);
  std::uint64_t r = rel % down, m = rel / down;  // input q0 + i is value m of stream r
  for (std::size_t i = 0; i < count; ++i) {
    const double w = taps.weights[i];
    const float* x = &s.values[r * s.length + m];
    s0 += w * x[0];
    s1 += w * x[1];
    s2 += w * x[2];
    s3 += w * x[3];
    s4 += w * x[4];
    s5 += w * x[5];
    s6 += w * x[6];
    s7 += w * x[7];
    if (++r == down) r = 0, ++m;
  }
  const double all[kLanes] = {s0, s1, s2, s3, s4, s5, s6, s7};
  std::copy(all, all + kLanes, sums);
}

// Outputs [first, end) of `in` converted by `plan` into out[0, end - first).
void convert_range(const Plan& plan, const SincInput& in, std::size_t first, std::size_t end, float* out) {
  const std::uint64_t up = plan.up(), down = plan.down();
  auto input_at = [&](std::uint64_t k) {
    return static_cast<std::int64_t>((k / up) * down + (k % up) * down / up);
  };
  auto write = [&](std::uint64_t k, double sum) { out[k - first] = static_cast<float>(sum * plan.cutoff()); };
  if (!plan.tabulated()) {
    for (std::uint64_t k = first; k < end; ++k) write(k, one_output(plan.taps_at(plan.fraction(k % up)), in, input_at(k)));
    return;
  }
  const auto reach = static_cast<std::int64_t>(plan.reach());
  const Streams s = deal_inputs(in, input_at(first) - reach, input_at(end - 1) + reach + 1, down);
  for (std::uint64_t p = 0; p < up; ++p) {
    const Taps& taps = plan.phase(p);
    const std::uint64_t k0 = first + (p + up - first % up) % up;  // the first output of phase p
    for (std::uint64_t k = k0; k < end; k += kLanes * up) {
      double sums[kLanes];
      lane_outputs(taps, s, input_at(k) + taps.first, down, sums);
      for (std::size_t b = 0; b < kLanes && k + b * up < end; ++b) write(k + b * up, sums[b]);
    }
  }
}

std::size_t output_length(std::size_t n, std::uint32_t source_hz, std::uint32_t target_hz) {
  const double ratio = static_cast<double>(target_hz) / source_hz;
  return static_cast<std::size_t>(std::round(static_cast<double>(n) * ratio));
}

}  // namespace

std::size_t sinc_half_width(std::uint32_t source_hz, std::uint32_t target_hz) {
  return static_cast<std::size_t>(std::ceil(kHalfWidthUnits / cutoff_of(source_hz, target_hz)));
}

SincResampler::SincResampler(std::uint32_t source_hz, std::uint32_t target_hz)
    : source_hz_(source_hz), target_hz_(target_hz) {
  if (source_hz != target_hz && source_hz != 0 && target_hz != 0)
    plan_ = std::make_unique<Plan>(source_hz, target_hz);
}

SincResampler::~SincResampler() = default;

std::size_t SincResampler::output_length(std::size_t n) const {
  if (n == 0 || source_hz_ == 0 || target_hz_ == 0) return 0;
  return plan_ ? tavrik::stems::output_length(n, source_hz_, target_hz_) : n;
}

std::pair<std::int64_t, std::int64_t> SincResampler::inputs_of(std::size_t first, std::size_t end) const {
  if (first >= end) return {0, 0};
  if (!plan_) return {static_cast<std::int64_t>(first), static_cast<std::int64_t>(end)};
  const std::uint64_t up = plan_->up(), down = plan_->down();
  auto input_at = [&](std::uint64_t k) {
    return static_cast<std::int64_t>((k / up) * down + (k % up) * down / up);
  };
  const auto reach = static_cast<std::int64_t>(plan_->reach());
  return {input_at(first) - reach, input_at(end - 1) + reach + 1};
}

void SincResampler::convert(const SincInput& in, std::size_t first, std::size_t end, float* out) const {
  if (first >= end) return;
  if (!plan_) {
    for (std::size_t k = first; k < end; ++k) out[k - first] = in.at(static_cast<std::int64_t>(k));
    return;
  }
  convert_range(*plan_, in, first, end, out);
}

std::vector<float> resample_sinc(std::span<const float> in, std::uint32_t source_hz, std::uint32_t target_hz) {
  const std::span<const float> one[1] = {in};
  return std::move(resample_tracks(one, source_hz, target_hz, 1)[0]);
}

std::vector<std::vector<float>> resample_tracks(std::span<const std::span<const float>> tracks,
                                                std::uint32_t source_hz, std::uint32_t target_hz,
                                                unsigned workers) {
  std::vector<std::vector<float>> out(tracks.size());
  if (source_hz == target_hz) {
    for (std::size_t i = 0; i < tracks.size(); ++i) out[i].assign(tracks[i].begin(), tracks[i].end());
    return out;
  }
  const SincResampler conversion(source_hz, target_hz);
  struct Piece {
    std::size_t track, first, end;
  };
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    out[i].resize(conversion.output_length(tracks[i].size()));
    for (std::size_t first = 0; first < out[i].size(); first += kPieceOutputs)
      pieces.push_back({i, first, std::min(first + kPieceOutputs, out[i].size())});
  }
  if (pieces.empty()) return out;
  auto run_piece = [&](const Piece& p) {
    const SincInput in{tracks[p.track], 0, tracks[p.track].size()};
    conversion.convert(in, p.first, p.end, out[p.track].data() + p.first);
  };
  const std::size_t threads = std::clamp<std::size_t>(workers, 1, pieces.size());
  if (threads == 1) {
    for (const Piece& p : pieces) run_piece(p);
    return out;
  }
  std::atomic<std::size_t> next{0};
  run_workers(threads, [&](std::size_t) {
    for (std::size_t i = next++; i < pieces.size(); i = next++) run_piece(pieces[i]);
  });
  return out;
}

}  // namespace tavrik::stems
