// The filter bank: three sections, each run forward and backward, and their
// reduced RMS envelopes.
//
// The three sections share their input and are independent, so they run side
// by side in the lanes of one vector, each lane doing exactly the scalar
// section's operations in the same order (Direct Form I, double precision,
// outputs rounded to float between the passes). The track goes through in
// blocks of kBlock samples, and no list of the track's length is made:
//   1. forward over the track, saving the lanes' state before every block;
//   2. backward from the end, block by block, saving the backward state
//      before every block; the forward outputs of a block are made again
//      from its saved state while the backward pass runs over the block after
//      it, two independent recursions in one loop;
//   3. forward again over the blocks: the forward outputs of block b + 1 and
//      the backward outputs of block b, from their saved states, in one loop;
//      each block's outputs go into a small ring that the envelopes read.
// The backward pass at a sample depends on every forward output after it, so
// its inputs are either kept whole or made again; making them again from
// saved states costs two passes run beside others, keeping them would cost
// a list of floats per section. A long track goes through in pieces side by
// side (filter_in_pieces below).
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

#include "dsp/filters.h"
#include "dsp/parallel.h"
#include "dsp/reduced_rms.h"
#include "dsp/stop.h"

// Vectors of four doubles live only inside this file's inlined kernels, never
// across a call whose caller could be built for another instruction set.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace tavrik::dsp {
namespace {

// Every function of the kernel is inlined into one of two entry points: one
// built for AVX, whose sixteen 4-double registers hold both recursions'
// states, and one for any x86-64, where they spill. Both do the same
// operations in the same order, so their results are the same bits.
#define TAVRIK_KERNEL [[gnu::always_inline]] inline

constexpr std::size_t kBlock = 4096;
constexpr std::size_t kSections = 3;

// One lane per section, the last one idle. The alignment is written out: a
// build for plain x86-64 would otherwise give the type only 16.
using Doubles = double __attribute__((vector_size(32), aligned(32)));
using Floats = float __attribute__((vector_size(16)));

struct alignas(32) LaneCoefficients {
  Doubles b0, b1, b2, a1, a2;
};

LaneCoefficients lane_coefficients(const std::array<Biquad, kSections>& c) {
  LaneCoefficients l{};  // the idle lane has all zero coefficients and stays 0
  for (std::size_t s = 0; s < kSections; ++s) {
    l.b0[s] = c[s].b0;
    l.b1[s] = c[s].b1;
    l.b2[s] = c[s].b2;
    l.a1[s] = c[s].a1;
    l.a2[s] = c[s].a2;
  }
  return l;
}

// The Direct Form I state of the three sections, lane by lane.
struct alignas(32) LaneState {
  Doubles x1{}, x2{}, y1{}, y2{};
  TAVRIK_KERNEL Floats step(const LaneCoefficients& c, Doubles x0) {
    const Doubles y0 = c.b0 * x0 + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
    x2 = x1;
    x1 = x0;
    y2 = y1;
    y1 = y0;
    return __builtin_convertvector(y0, Floats);
  }
};

TAVRIK_KERNEL Doubles splat(float v) {
  const double d = static_cast<double>(v);
  return Doubles{d, d, d, d};
}

TAVRIK_KERNEL Doubles widen(Floats v) { return __builtin_convertvector(v, Doubles); }

// The samples [from, from + n) of the track, filtered as a track of their own.
struct Track {
  const Samples& x;
  std::size_t n;
  std::size_t from = 0;
  std::size_t blocks() const { return (n + kBlock - 1) / kBlock; }
  std::size_t length(std::size_t b) const { return std::min(kBlock, n - b * kBlock); }
  // Block b's samples, in the track's list or read into `buf`.
  const float* block(std::size_t b, std::vector<float>& buf) const {
    return x.read(from + b * kBlock, from + b * kBlock + length(b), buf);
  }
};

// Step 1: the forward state before every block.
TAVRIK_KERNEL std::vector<LaneState> forward_states(const Track& t, const LaneCoefficients& c) {
  std::vector<LaneState> saved;
  saved.reserve(t.blocks());
  LaneState st;
  std::vector<float> buf;
  for (std::size_t b = 0; b < t.blocks(); ++b) {
    stop_point();
    saved.push_back(st);
    const float* x = t.block(b, buf);
    for (std::size_t i = 0, len = t.length(b); i < len; ++i) st.step(c, splat(x[i]));
  }
  return saved;
}

// Block b's forward outputs from its saved state.
TAVRIK_KERNEL void forward_block(const Track& t, const LaneCoefficients& c, LaneState st, std::size_t b, Floats* out,
                                 std::vector<float>& buf) {
  const float* x = t.block(b, buf);
  for (std::size_t i = 0, len = t.length(b); i < len; ++i) out[i] = st.step(c, splat(x[i]));
}

// Step 2: the backward state before every block (the state after the blocks behind it).
TAVRIK_KERNEL std::vector<LaneState> backward_states(const Track& t, const LaneCoefficients& c, const std::vector<LaneState>& fwd) {
  std::vector<LaneState> saved(t.blocks());
  std::vector<Floats> cur(kBlock), next(kBlock);
  std::vector<float> buf;
  std::size_t b = t.blocks() - 1;
  forward_block(t, c, fwd[b], b, cur.data(), buf);
  LaneState back;
  for (;; --b) {
    stop_point();
    saved[b] = back;
    const std::size_t len = t.length(b);
    if (b == 0) return saved;
    // Only the last block can be short; the block before it is whole.
    LaneState ahead = fwd[b - 1];
    const float* x = t.block(b - 1, buf);
    std::size_t j = 0;
    for (std::size_t i = len; i-- > 0; ++j) {
      back.step(c, widen(cur[i]));
      next[j] = ahead.step(c, splat(x[j]));
    }
    for (; j < kBlock; ++j) next[j] = ahead.step(c, splat(x[j]));
    cur.swap(next);
  }
}

// The filtered signal of each section in a ring, and its envelope.
struct SectionOutput {
  std::vector<float> ring;
  std::size_t mask;
  ReducedRms rms;
  SectionOutput(std::size_t n, std::size_t window, FloatStore* store, std::uint64_t store_at)
      : ring(std::bit_ceil(kBlock + ReducedRms::history(window))),
        mask(ring.size() - 1),
        rms(ring.data(), mask, n, window, store, store_at) {}
};

// Step 3: the backward outputs block by block from the start, into the envelopes.
TAVRIK_KERNEL void filtered_blocks(const Track& t, const LaneCoefficients& c, const std::vector<LaneState>& fwd,
                     const std::vector<LaneState>& back, std::vector<SectionOutput>& outs) {
  std::vector<Floats> cur(kBlock), next(kBlock);
  std::vector<float> buf;
  forward_block(t, c, fwd[0], 0, cur.data(), buf);
  for (std::size_t b = 0; b < t.blocks(); ++b) {
    stop_point();
    LaneState st = back[b];
    const std::size_t len = t.length(b), start = b * kBlock;
    const bool more = b + 1 < t.blocks();
    LaneState ahead = more ? fwd[b + 1] : LaneState{};
    const float* x = more ? t.block(b + 1, buf) : nullptr;
    const std::size_t ahead_len = more ? t.length(b + 1) : 0;
    std::size_t j = 0;
    for (std::size_t i = len; i-- > 0; ++j) {
      const Floats y = st.step(c, widen(cur[i]));
      for (std::size_t s = 0; s < kSections; ++s) outs[s].ring[(start + i) & outs[s].mask] = y[s];
      if (j < ahead_len) next[j] = ahead.step(c, splat(x[j]));
    }
    for (; j < ahead_len; ++j) next[j] = ahead.step(c, splat(x[j]));
    cur.swap(next);
    for (SectionOutput& o : outs) o.rms.advance(start + len);
  }
}

TAVRIK_KERNEL void run_bank(const Track& t, const LaneCoefficients& c, std::vector<SectionOutput>& outs) {
  const std::vector<LaneState> fwd = forward_states(t, c);
  const std::vector<LaneState> back = backward_states(t, c, fwd);
  filtered_blocks(t, c, fwd, back, outs);
}

#if defined(__x86_64__)
[[gnu::target("avx")]] void run_bank_avx(const Track& t, const LaneCoefficients& c, std::vector<SectionOutput>& outs) {
  run_bank(t, c, outs);
}
#endif

void run_bank_any(const Track& t, const LaneCoefficients& c, std::vector<SectionOutput>& outs) { run_bank(t, c, outs); }

void run_bank_here(const Track& t, const LaneCoefficients& c, std::vector<SectionOutput>& outs) {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx")) {
    run_bank_avx(t, c, outs);
  } else {
    run_bank_any(t, c, outs);
  }
#else
  run_bank_any(t, c, outs);
#endif
}

// A long track is filtered in pieces of kPiece samples, side by side, each
// as a track of its own that starts and ends settle_samples earlier and
// later: a section's response to where it starts has then fallen below any
// double's precision, so a piece's outputs are the whole track's up to the
// rounding of its sums. The pieces depend on the track's length alone, not
// on the threads nor on where the samples are held.
constexpr std::size_t kPiece = std::size_t{1} << 21;  // 47 s at 44.1 kHz
constexpr std::size_t kPiecesFrom = 4 * kPiece;

// Samples over which the slowest section's response to its state falls by
// e^-48 (below 2^-69), with a quarter more to spare for the polynomial
// factor of two poles close together; a multiple of 4, so that a piece's
// groups of four are the track's.
std::size_t settle_samples(const std::array<Biquad, kSections>& sections, std::size_t longest_window) {
  double slowest = 0.0;  // the largest pole radius
  for (const Biquad& b : sections) {
    const double disc = b.a1 * b.a1 - 4.0 * b.a2;
    const double r = disc < 0.0 ? std::sqrt(b.a2)
                                : std::max(std::fabs(-b.a1 + std::sqrt(disc)), std::fabs(-b.a1 - std::sqrt(disc))) / 2.0;
    slowest = std::max(slowest, r);
  }
  if (!(slowest < 1.0)) return std::numeric_limits<std::size_t>::max() / 4;  // never settles: one piece
  const double decay = 1.25 * 48.0 / -std::log(slowest);
  const std::size_t n = static_cast<std::size_t>(std::ceil(decay)) + longest_window;
  return (n + 3) / 4 * 4;
}

// The three envelopes of [0, n), a piece at a time, into the store from
// k * length on, or into the bank's lists.
void filter_in_pieces(const Samples& samples, std::size_t n, const LaneCoefficients& c,
                      const std::array<std::size_t, kSections>& windows, std::size_t settle, FloatStore* store,
                      std::size_t length, FilterBank& fb) {
  std::array<std::vector<float>*, kSections> lists{&fb.low_env, &fb.high_env, &fb.wide_env};
  if (!store)
    for (std::vector<float>* l : lists) l->assign(length, 0.0f);
  parallel_tasks((n + kPiece - 1) / kPiece, [&](std::size_t k) {
    const std::size_t s0 = k * kPiece, s1 = std::min(n, s0 + kPiece);
    const std::size_t a = s0 > settle ? s0 - settle : 0, b = n - s1 > settle ? s1 + settle : n;
    const Track t{samples, b - a, a};
    std::vector<SectionOutput> outs;
    outs.reserve(kSections);
    for (std::size_t w : windows) outs.emplace_back(t.n, w, nullptr, 0);
    run_bank_here(t, c, outs);
    // The piece's groups of four, counted from the track's start.
    const std::size_t g0 = s0 / 4, g1 = s1 == n ? length : s1 / 4;
    for (std::size_t sec = 0; sec < kSections; ++sec) {
      const std::vector<float> got = outs[sec].rms.take();
      const std::span<const float> own(got.data() + (g0 - a / 4), g1 - g0);
      if (store)
        store->write(sec * length + g0, own);
      else
        std::copy(own.begin(), own.end(), lists[sec]->begin() + static_cast<std::ptrdiff_t>(g0));
    }
  });
}

}  // namespace

FilterBank design_and_filter(const Samples& samples, std::uint32_t sample_rate, std::shared_ptr<FloatStore> store) {
  const double s = static_cast<double>(sample_rate);
  const auto win = envelope_windows(sample_rate);
  FilterBank fb;
  fb.env_rate = s * 0.25;
  const Track t{samples, samples.size()};
  if (t.n == 0) return fb;
  const std::array<Biquad, kSections> sections{low_pass(160.0, s), high_pass(1800.0, s), high_pass(40.0, s)};
  const LaneCoefficients c = lane_coefficients(sections);
  const std::size_t length = (t.n + 3) / 4;
  const std::size_t settle = settle_samples(sections, *std::max_element(win.begin(), win.end()));
  if (t.n >= kPiecesFrom && settle < kPiece) {
    filter_in_pieces(samples, t.n, c, win, settle, store.get(), length, fb);
    if (store) {
      fb.stored = std::move(store);
      fb.stored_length = length;
    }
    return fb;
  }
  std::vector<SectionOutput> outs;
  outs.reserve(kSections);
  for (std::size_t k = 0; k < kSections; ++k) outs.emplace_back(t.n, win[k], store.get(), k * length);
  run_bank_here(t, c, outs);
  if (store) {
    fb.stored = std::move(store);
    fb.stored_length = length;
    return fb;
  }
  fb.low_env = outs[0].rms.take();
  fb.high_env = outs[1].rms.take();
  fb.wide_env = outs[2].rms.take();
  return fb;
}

EnvelopeReader::EnvelopeReader(const FilterBank& bank, BankEnvelope which) {
  const auto k = static_cast<std::size_t>(which);
  if (bank.stored) {
    source_ = bank.stored.get();
    n_ = bank.stored_length;
    at_ = k * bank.stored_length;
    return;
  }
  const std::vector<float>& e = which == BankEnvelope::Low ? bank.low_env : which == BankEnvelope::High ? bank.high_env : bank.wide_env;
  held_ = e.data();
  n_ = e.size();
}

const float* EnvelopeReader::window(std::size_t begin, std::size_t end) {
  if (!source_) return held_ + begin;
  buf_.resize(end - begin);
  source_->read(at_ + begin, buf_);
  return buf_.data();
}

}  // namespace tavrik::dsp
