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
// side (filter_in_pieces below), on fewer threads than pieces two at a time
// in the eight lanes of one AVX-512 vector.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

#include "dsp/filters.h"
#include "dsp/parallel.h"
#include "dsp/reduced_rms.h"
#include "dsp/stop.h"

// Vectors of doubles live only inside this file's kernels, never across a
// call whose caller could be built for another instruction set.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace tavrik::dsp {
namespace {

// Every function of the kernel is inlined into one of three entry points:
// one built for AVX-512, whose vectors hold two pieces' eight doubles, one
// for AVX, one piece's four, and one for any x86-64. All do the same
// operations in the same order, so their results are the same bits (the
// file is built without fused multiply-adds, which AVX-512 would allow).
#define TAVRIK_KERNEL [[gnu::always_inline]] inline

constexpr std::size_t kBlock = 4096;
constexpr std::size_t kSections = 3;
constexpr std::size_t kLanesPerPiece = 4;  // a piece's sections, the last lane idle

// The lanes of P pieces filtered side by side, four a piece. The alignment is
// written out: a build for plain x86-64 would otherwise give the type only 16.
template <std::size_t P>
struct Wide;
template <>
struct Wide<1> {
  using Doubles = double __attribute__((vector_size(32), aligned(32)));
  using Floats = float __attribute__((vector_size(16)));
};
template <>
struct Wide<2> {
  using Doubles = double __attribute__((vector_size(64), aligned(64)));
  using Floats = float __attribute__((vector_size(32), aligned(32)));
};

// A block's outputs, one vector a sample: a struct, since a list's allocator
// sees the alignment of a struct but may drop that of a vector type.
template <std::size_t P>
struct alignas(sizeof(typename Wide<P>::Floats)) Outputs {
  typename Wide<P>::Floats v;
};

template <std::size_t P>
struct alignas(sizeof(typename Wide<P>::Doubles)) LaneCoefficients {
  using Doubles = typename Wide<P>::Doubles;
  Doubles b0, b1, b2, a1, a2;
};

template <std::size_t P>
LaneCoefficients<P> lane_coefficients(const std::array<Biquad, kSections>& c) {
  LaneCoefficients<P> l{};  // the idle lanes have all zero coefficients and stay 0
  for (std::size_t k = 0; k < P; ++k)
    for (std::size_t s = 0; s < kSections; ++s) {
      const std::size_t lane = k * kLanesPerPiece + s;
      l.b0[lane] = c[s].b0;
      l.b1[lane] = c[s].b1;
      l.b2[lane] = c[s].b2;
      l.a1[lane] = c[s].a1;
      l.a2[lane] = c[s].a2;
    }
  return l;
}

// The Direct Form I state of the sections, lane by lane, as it is saved.
template <std::size_t P>
struct alignas(sizeof(typename Wide<P>::Doubles)) LaneState {
  typename Wide<P>::Doubles x1{}, x2{}, y1{}, y2{};
};

// One step of the recursion of a state that a loop holds in four variables
// of its own: a struct of two pieces' states is too large for the compiler
// to keep in registers, and the recursion would wait on memory at every step.
template <std::size_t P>
TAVRIK_KERNEL typename Wide<P>::Floats step(const LaneCoefficients<P>& c, typename Wide<P>::Doubles x0,
                                            typename Wide<P>::Doubles& x1, typename Wide<P>::Doubles& x2,
                                            typename Wide<P>::Doubles& y1, typename Wide<P>::Doubles& y2) {
  const typename Wide<P>::Doubles y0 = c.b0 * x0 + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
  x2 = x1;
  x1 = x0;
  y2 = y1;
  y1 = y0;
  return __builtin_convertvector(y0, typename Wide<P>::Floats);
}

// The samples [from, from + n) of the track, filtered as a track of their own.
struct Track {
  const Samples& x;
  std::size_t n;
  std::size_t from = 0;
};

// P tracks filtered side by side, each in its own lanes. The shorter ones
// are led in by zeros, so that all end together: from the zero state a
// section's response to zeros is zeros, so a track's own outputs are those
// it has alone.
template <std::size_t P>
struct Group {
  std::array<Track, P> t;
  std::size_t n = 0;              // the longest track's length
  std::array<std::size_t, P> pad{};  // zeros before each track

  explicit Group(const std::array<Track, P>& tracks) : t(tracks) {
    for (const Track& k : t) n = std::max(n, k.n);
    for (std::size_t k = 0; k < P; ++k) pad[k] = n - t[k].n;
  }
  std::size_t blocks() const { return (n + kBlock - 1) / kBlock; }
  std::size_t length(std::size_t b) const { return std::min(kBlock, n - b * kBlock); }
  // Block b's samples of track k, in the track's list or read into `buf`.
  const float* block(std::size_t k, std::size_t b, std::vector<float>& buf) const {
    const std::size_t begin = b * kBlock, end = begin + length(b);
    if (begin >= pad[k]) return t[k].x.read(t[k].from + begin - pad[k], t[k].from + end - pad[k], buf);
    std::vector<float> own;
    const std::size_t zeros = std::min(end, pad[k]) - begin;
    const float* got = end > pad[k] ? t[k].x.read(t[k].from, t[k].from + end - pad[k], own) : nullptr;
    buf.assign(zeros, 0.0f);
    if (got) buf.insert(buf.end(), got, got + (end - begin - zeros));
    return buf.data();
  }
};

// Block b's samples of every track, and each sample in its track's lanes.
template <std::size_t P>
struct BlockSamples {
  std::array<std::vector<float>, P> bufs;
  std::array<const float*, P> x{};
  TAVRIK_KERNEL void read(const Group<P>& g, std::size_t b) {
    for (std::size_t k = 0; k < P; ++k) x[k] = g.block(k, b, bufs[k]);
  }
  TAVRIK_KERNEL typename Wide<P>::Doubles at(std::size_t i) const {
    using Doubles = typename Wide<P>::Doubles;
    if constexpr (P == 1) {
      const double a = static_cast<double>(x[0][i]);
      return Doubles{a, a, a, a};
    } else {
      const double a = static_cast<double>(x[0][i]), b = static_cast<double>(x[1][i]);
      return Doubles{a, a, a, a, b, b, b, b};
    }
  }
};

template <std::size_t P>
TAVRIK_KERNEL typename Wide<P>::Doubles widen(typename Wide<P>::Floats v) {
  return __builtin_convertvector(v, typename Wide<P>::Doubles);
}

// The loops over one block. Two pieces' are each a function of their own,
// built for AVX-512: inlined into the whole kernel, the compiler keeps their
// states in memory, and every step of the recursion would wait on it.
template <std::size_t P>
TAVRIK_KERNEL LaneState<P> forward_over(const LaneCoefficients<P>& c, const LaneState<P>& from,
                                        const BlockSamples<P>& x, std::size_t len) {
  typename Wide<P>::Doubles x1 = from.x1, x2 = from.x2, y1 = from.y1, y2 = from.y2;
  for (std::size_t i = 0; i < len; ++i) step(c, x.at(i), x1, x2, y1, y2);
  return {x1, x2, y1, y2};
}

template <std::size_t P>
TAVRIK_KERNEL void forward_outputs(const LaneCoefficients<P>& c, const LaneState<P>& from, const BlockSamples<P>& x,
                                   std::size_t len, Outputs<P>* out) {
  typename Wide<P>::Doubles x1 = from.x1, x2 = from.x2, y1 = from.y1, y2 = from.y2;
  for (std::size_t i = 0; i < len; ++i) out[i].v = step(c, x.at(i), x1, x2, y1, y2);
}

#if defined(__x86_64__)
[[gnu::target("avx512f,avx512vl"), gnu::noinline]] LaneState<2> forward_over_avx512(const LaneCoefficients<2>& c,
                                                                                  const LaneState<2>& from,
                                                                                  const BlockSamples<2>& x,
                                                                                  std::size_t len) {
  return forward_over(c, from, x, len);
}

[[gnu::target("avx512f,avx512vl"), gnu::noinline]] void forward_outputs_avx512(const LaneCoefficients<2>& c,
                                                                             const LaneState<2>& from,
                                                                             const BlockSamples<2>& x,
                                                                             std::size_t len, Outputs<2>* out) {
  forward_outputs(c, from, x, len, out);
}

// The backward pass over one block's forward outputs `in` (len of them)
// and, beside it, the forward outputs of the whole block before into `out`.
template <std::size_t P>
TAVRIK_KERNEL LaneState<P> backward_beside_forward(const LaneCoefficients<P>& c, const LaneState<P>& back,
                                                   const Outputs<P>* in, std::size_t len, const LaneState<P>& ahead,
                                                   const BlockSamples<P>& x, Outputs<P>* out) {
  typename Wide<P>::Doubles x1 = back.x1, x2 = back.x2, y1 = back.y1, y2 = back.y2;
  typename Wide<P>::Doubles f1 = ahead.x1, f2 = ahead.x2, g1 = ahead.y1, g2 = ahead.y2;
  std::size_t j = 0;
  for (std::size_t i = len; i-- > 0; ++j) {
    step(c, widen<P>(in[i].v), x1, x2, y1, y2);
    out[j].v = step(c, x.at(j), f1, f2, g1, g2);
  }
  for (; j < kBlock; ++j) out[j].v = step(c, x.at(j), f1, f2, g1, g2);
  return {x1, x2, y1, y2};
}

[[gnu::target("avx512f,avx512vl"), gnu::noinline]] LaneState<2> backward_beside_forward_avx512(
    const LaneCoefficients<2>& c, const LaneState<2>& back, const Outputs<2>* in, std::size_t len,
    const LaneState<2>& ahead, const BlockSamples<2>& x, Outputs<2>* out) {
  return backward_beside_forward(c, back, in, len, ahead, x, out);
}
#endif

// Step 1: the forward state before every block.
template <std::size_t P>
TAVRIK_KERNEL std::vector<LaneState<P>> forward_states(const Group<P>& g, const LaneCoefficients<P>& c) {
  std::vector<LaneState<P>> saved;
  saved.reserve(g.blocks());
  LaneState<P> st;
  BlockSamples<P> x;
  for (std::size_t b = 0; b < g.blocks(); ++b) {
    stop_point();
    saved.push_back(st);
    x.read(g, b);
#if defined(__x86_64__)
    if constexpr (P == 2) {
      st = forward_over_avx512(c, st, x, g.length(b));
      continue;
    }
#endif
    st = forward_over(c, st, x, g.length(b));
  }
  return saved;
}

// Block b's forward outputs from its saved state.
template <std::size_t P>
TAVRIK_KERNEL void forward_block(const Group<P>& g, const LaneCoefficients<P>& c, const LaneState<P>& from,
                                 std::size_t b, Outputs<P>* out, BlockSamples<P>& x) {
  x.read(g, b);
#if defined(__x86_64__)
  if constexpr (P == 2) {
    forward_outputs_avx512(c, from, x, g.length(b), out);
    return;
  }
#endif
  forward_outputs(c, from, x, g.length(b), out);
}

// Step 2: the backward state before every block (the state after the blocks behind it).
template <std::size_t P>
TAVRIK_KERNEL std::vector<LaneState<P>> backward_states(const Group<P>& g, const LaneCoefficients<P>& c,
                                                        const std::vector<LaneState<P>>& fwd) {
  std::vector<LaneState<P>> saved(g.blocks());
  std::vector<Outputs<P>> cur(kBlock), next(kBlock);
  BlockSamples<P> x;
  std::size_t b = g.blocks() - 1;
  forward_block(g, c, fwd[b], b, cur.data(), x);
  // The backward state, and the forward one of the block before.
  LaneState<P> back;
  for (;; --b) {
    stop_point();
    saved[b] = back;
    const std::size_t len = g.length(b);
    if (b == 0) return saved;
    // Only the last block can be short; the block before it is whole.
    x.read(g, b - 1);
#if defined(__x86_64__)
    if constexpr (P == 2)
      back = backward_beside_forward_avx512(c, back, cur.data(), len, fwd[b - 1], x, next.data());
    else
#endif
      back = backward_beside_forward(c, back, cur.data(), len, fwd[b - 1], x, next.data());
    cur.swap(next);
  }
}

// A piece's three envelopes (reduced_rms_from_sums). The three sections'
// running sums go side by side in the lanes of one vector, one add a sample
// for all three, kept as long as a window still reads them.
class PieceEnvelopes {
 public:
  using Floats = Wide<1>::Floats;
  using Doubles = Wide<1>::Doubles;

  // The envelopes of n samples with the sections' windows; the groups
  // [first, last) go to out[s][g - first], which hold zeros.
  PieceEnvelopes(std::size_t n, const std::array<std::size_t, kSections>& windows,
                 const std::array<float*, kSections>& out, std::size_t first, std::size_t last)
      : n_(n), out_(out), first_(first), last_(last) {
    for (std::size_t s = 0; s < kSections; ++s) {
      h_[s] = windows[s] / 2;
      h_most_ = std::max(h_most_, h_[s]);
    }
    ring_.resize(std::bit_ceil(kBlock + 2 * h_most_ + 2));
    for (std::vector<double>& sums : sums_) sums.resize(kBlock + 4 * h_most_ + 8);
  }

  // The sections' outputs at position p, lane by lane.
  TAVRIK_KERNEL void put(std::size_t p, Floats y) { ring_[p & (ring_.size() - 1)].v = y; }

  // Every position whose windows end before `available`, all of whose
  // outputs have been put.
  TAVRIK_KERNEL void advance(std::size_t available) {
    available = std::min(available, n_);
    add_sums(available);
    std::size_t end = n_;
    if (available < n_) end = available > h_most_ ? available - h_most_ : 0;
    end = std::max(end, done_);
    // Only the kept groups are measured.
    const std::size_t from = std::max(done_, 4 * first_), to = std::min(end, 4 * last_);
    for (std::size_t s = 0; s < kSections; ++s)
      if (from < to) reduced_rms_from_sums(sums_[s].data() - base_, n_, h_[s], from, to, out_[s] - first_);
    done_ = end;
  }

 private:
  // The running sums of the positions up to `available`, after dropping
  // those no window still to be measured reads.
  TAVRIK_KERNEL void add_sums(std::size_t available) {
    const std::size_t keep = done_ > h_most_ + 1 ? done_ - h_most_ - 1 : 0;
    if (keep > base_) {
      for (std::vector<double>& sums : sums_)
        std::copy(sums.begin() + static_cast<std::ptrdiff_t>(keep - base_),
                  sums.begin() + static_cast<std::ptrdiff_t>(top_ - base_), sums.begin());
      base_ = keep;
    }
    const std::size_t mask = ring_.size() - 1;
    std::array<double*, kSections> at{};
    for (std::size_t s = 0; s < kSections; ++s) at[s] = sums_[s].data() - base_;
    Doubles running = running_;
    for (std::size_t p = top_; p < available; ++p) {
      const Floats y = ring_[p & mask].v;
      running += __builtin_convertvector(y * y, Doubles);
      for (std::size_t s = 0; s < kSections; ++s) at[s][p] = running[s];
    }
    running_ = running;
    top_ = std::max(top_, available);
  }

  std::size_t n_;
  std::array<std::size_t, kSections> h_{};
  std::size_t h_most_ = 0;
  std::array<float*, kSections> out_;
  std::size_t first_, last_;
  std::vector<Outputs<1>> ring_;                     // the outputs not yet summed
  std::array<std::vector<double>, kSections> sums_;  // running sums of positions [base_, top_)
  std::size_t base_ = 0, top_ = 0, done_ = 0;
  Doubles running_{};
};

// The backward outputs of one block, from the state `back` over its forward
// outputs `in` (len of them), into the envelopes, each track's from index
// first[k] of the block on (before it, they lead the track in), at its
// position start + i - pad[k]; beside them, the forward outputs of the
// block after (ahead_len of them) into `out`.
template <std::size_t P>
TAVRIK_KERNEL void filtered_block(const LaneCoefficients<P>& c, const LaneState<P>& back, const Outputs<P>* in,
                                  std::size_t len, const LaneState<P>& ahead, const BlockSamples<P>& x,
                                  std::size_t ahead_len, Outputs<P>* out, std::size_t start,
                                  const std::array<std::size_t, P>& pad, const std::array<std::size_t, P>& first,
                                  const std::array<PieceEnvelopes*, P>& envelopes) {
  typename Wide<P>::Doubles x1 = back.x1, x2 = back.x2, y1 = back.y1, y2 = back.y2;
  typename Wide<P>::Doubles f1 = ahead.x1, f2 = ahead.x2, g1 = ahead.y1, g2 = ahead.y2;
  std::size_t j = 0;
  for (std::size_t i = len; i-- > 0; ++j) {
    const typename Wide<P>::Floats y = step(c, widen<P>(in[i].v), x1, x2, y1, y2);
    if constexpr (P == 1) {
      if (i >= first[0]) envelopes[0]->put(start + i - pad[0], y);
    } else {
      if (i >= first[0]) envelopes[0]->put(start + i - pad[0], __builtin_shufflevector(y, y, 0, 1, 2, 3));
      if (i >= first[1]) envelopes[1]->put(start + i - pad[1], __builtin_shufflevector(y, y, 4, 5, 6, 7));
    }
    if (j < ahead_len) out[j].v = step(c, x.at(j), f1, f2, g1, g2);
  }
  for (; j < ahead_len; ++j) out[j].v = step(c, x.at(j), f1, f2, g1, g2);
}

#if defined(__x86_64__)
[[gnu::target("avx512f,avx512vl"), gnu::noinline]] void filtered_block_avx512(
    const LaneCoefficients<2>& c, const LaneState<2>& back, const Outputs<2>* in, std::size_t len,
    const LaneState<2>& ahead, const BlockSamples<2>& x, std::size_t ahead_len, Outputs<2>* out, std::size_t start,
    const std::array<std::size_t, 2>& pad, const std::array<std::size_t, 2>& first,
    const std::array<PieceEnvelopes*, 2>& envelopes) {
  filtered_block(c, back, in, len, ahead, x, ahead_len, out, start, pad, first, envelopes);
}
#endif

// Step 3: the backward outputs block by block from the start, into the
// envelopes of each track.
template <std::size_t P>
TAVRIK_KERNEL void filtered_blocks(const Group<P>& g, const LaneCoefficients<P>& c,
                                   const std::vector<LaneState<P>>& fwd, const std::vector<LaneState<P>>& back,
                                   std::array<PieceEnvelopes*, P> envelopes) {
  std::vector<Outputs<P>> cur(kBlock), next(kBlock);
  BlockSamples<P> x;
  forward_block(g, c, fwd[0], 0, cur.data(), x);
  for (std::size_t b = 0; b < g.blocks(); ++b) {
    stop_point();
    const std::size_t len = g.length(b), start = b * kBlock;
    const bool more = b + 1 < g.blocks();
    if (more) x.read(g, b + 1);
    const LaneState<P> ahead = more ? fwd[b + 1] : LaneState<P>{};
    const std::size_t ahead_len = more ? g.length(b + 1) : 0;
    std::array<std::size_t, P> first;
    for (std::size_t k = 0; k < P; ++k) first[k] = g.pad[k] > start ? g.pad[k] - start : 0;
#if defined(__x86_64__)
    if constexpr (P == 2)
      filtered_block_avx512(c, back[b], cur.data(), len, ahead, x, ahead_len, next.data(), start, g.pad, first,
                            envelopes);
    else
#endif
      filtered_block(c, back[b], cur.data(), len, ahead, x, ahead_len, next.data(), start, g.pad, first, envelopes);
    cur.swap(next);
    for (std::size_t k = 0; k < P; ++k)
      if (start + len > g.pad[k]) envelopes[k]->advance(start + len - g.pad[k]);
  }
}

template <std::size_t P>
TAVRIK_KERNEL void run_bank(const Group<P>& g, const LaneCoefficients<P>& c, std::array<PieceEnvelopes*, P> envelopes) {
  const std::vector<LaneState<P>> fwd = forward_states(g, c);
  const std::vector<LaneState<P>> back = backward_states(g, c, fwd);
  filtered_blocks(g, c, fwd, back, envelopes);
}

#if defined(__x86_64__)
template <std::size_t P>
[[gnu::target("avx512f,avx512vl")]] void run_bank_avx512(const Group<P>& g, const LaneCoefficients<P>& c,
                                                         std::array<PieceEnvelopes*, P> envelopes) {
  run_bank(g, c, envelopes);
}

template <std::size_t P>
[[gnu::target("avx")]] void run_bank_avx(const Group<P>& g, const LaneCoefficients<P>& c,
                                         std::array<PieceEnvelopes*, P> envelopes) {
  run_bank(g, c, envelopes);
}
#endif

template <std::size_t P>
void run_bank_any(const Group<P>& g, const LaneCoefficients<P>& c, std::array<PieceEnvelopes*, P> envelopes) {
  run_bank(g, c, envelopes);
}

// Whether two pieces go through side by side: where one vector holds both.
bool paired_pieces() {
#if defined(__x86_64__)
  static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
  return yes;
#else
  return false;
#endif
}

// The tracks' envelopes.
template <std::size_t P>
void run_bank_here(const std::array<Track, P>& tracks, const std::array<Biquad, kSections>& sections,
                   std::array<PieceEnvelopes*, P> envelopes) {
  const Group<P> g(tracks);
  const LaneCoefficients<P> c = lane_coefficients<P>(sections);
#if defined(__x86_64__)
  // Two tracks' eight lanes fill a vector of AVX-512 (paired_pieces says
  // whether the machine has it); one track's four, of AVX.
  if constexpr (P == 2) {
    run_bank_avx512(g, c, envelopes);
  } else if (__builtin_cpu_supports("avx")) {
    run_bank_avx(g, c, envelopes);
  } else {
    run_bank_any(g, c, envelopes);
  }
#else
  static_assert(P == 1);
  run_bank_any(g, c, envelopes);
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
// k * length on, or into the bank's lists. With fewer threads than pieces,
// two neighbouring pieces go through side by side in one task, which costs
// about what one of them costs alone where a vector holds both.
void filter_in_pieces(const Samples& samples, std::size_t n, const std::array<Biquad, kSections>& sections,
                      const std::array<std::size_t, kSections>& windows, std::size_t settle, FloatStore* store,
                      std::size_t length, FilterBank& fb) {
  std::array<std::vector<float>*, kSections> lists{&fb.low_env, &fb.high_env, &fb.wide_env};
  if (!store)
    for (std::vector<float>* l : lists) l->assign(length, 0.0f);
  const std::size_t pieces = (n + kPiece - 1) / kPiece;
  auto piece = [&](std::size_t k) {
    const std::size_t s0 = k * kPiece, s1 = std::min(n, s0 + kPiece);
    return Track{samples, (n - s1 > settle ? s1 + settle : n) - (s0 > settle ? s0 - settle : 0),
                 s0 > settle ? s0 - settle : 0};
  };
  // Piece k's own groups of four, counted from the track's start, and the
  // envelopes that measure them: into the lists, or into its own lists
  // that go to the store when it is done.
  struct Own {
    std::size_t g0, g1;
    std::array<std::vector<float>, kSections> held;
    std::optional<PieceEnvelopes> envelopes;
  };
  auto own = [&](std::size_t k, Own& o) {
    const std::size_t s0 = k * kPiece, s1 = std::min(n, s0 + kPiece);
    o.g0 = s0 / 4;
    o.g1 = s1 == n ? length : s1 / 4;
    std::array<float*, kSections> out{};
    for (std::size_t sec = 0; sec < kSections; ++sec) {
      if (store) o.held[sec].assign(o.g1 - o.g0, 0.0f);
      out[sec] = store ? o.held[sec].data() : lists[sec]->data() + o.g0;
    }
    const Track t = piece(k);
    o.envelopes.emplace(t.n, windows, out, o.g0 - t.from / 4, o.g1 - t.from / 4);
    return &*o.envelopes;
  };
  auto keep = [&](const Own& o) {
    if (!store) return;
    for (std::size_t sec = 0; sec < kSections; ++sec) store->write(sec * length + o.g0, o.held[sec]);
  };
  const bool pairs = paired_pieces() && parallel_width() < pieces;
  parallel_tasks(pairs ? (pieces + 1) / 2 : pieces, [&](std::size_t task) {
    if (pairs && 2 * task + 1 < pieces) {
      const std::size_t k = 2 * task;
      Own a, b;
      run_bank_here<2>({piece(k), piece(k + 1)}, sections, {own(k, a), own(k + 1, b)});
      keep(a);
      keep(b);
    } else {
      const std::size_t k = pairs ? 2 * task : task;
      Own a;
      run_bank_here<1>({piece(k)}, sections, {own(k, a)});
      keep(a);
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
  const std::size_t length = (t.n + 3) / 4;
  const std::size_t settle = settle_samples(sections, *std::max_element(win.begin(), win.end()));
  if (t.n >= kPiecesFrom && settle < kPiece) {
    filter_in_pieces(samples, t.n, sections, win, settle, store.get(), length, fb);
    if (store) {
      fb.stored = std::move(store);
      fb.stored_length = length;
    }
    return fb;
  }
  std::array<std::vector<float>*, kSections> lists{&fb.low_env, &fb.high_env, &fb.wide_env};
  std::array<float*, kSections> out{};
  for (std::size_t k = 0; k < kSections; ++k) {
    lists[k]->assign(length, 0.0f);
    out[k] = lists[k]->data();
  }
  PieceEnvelopes envelopes(t.n, win, out, 0, length);
  run_bank_here<1>({t}, sections, {&envelopes});
  if (store) {
    for (std::size_t k = 0; k < kSections; ++k) {
      store->write(k * length, *lists[k]);
      std::vector<float>().swap(*lists[k]);
    }
    fb.stored = std::move(store);
    fb.stored_length = length;
  }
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
