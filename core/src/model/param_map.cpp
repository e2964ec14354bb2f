/*
 * Sorted, pooled index of parameters and the builder that fills it. The builder appends records in
 * any order while their texts go into one string; finishing sorts them, drops repeated addresses
 * and moves the index out. Lookups are binary searches, so they depend on that final order and on
 * the same byte comparison being used for sorting and searching.
 */
#include "model/param_map.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace tavrik {

namespace {

// Byte order of two texts, eight bytes at a time: addresses share long
// prefixes, and a word compare passes them faster than a call to memcmp.
int compare_bytes(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x == y) continue;
    // The first byte must weigh most for a number compare to match byte order. A little-endian
    // load of "ab" gives 0x6261 and of "ba" 0x6162, which would put "ba" first without the swap.
    if constexpr (std::endian::native == std::endian::little) {
      x = __builtin_bswap64(x);
      y = __builtin_bswap64(y);
    }
    return x < y ? -1 : 1;
  }
  // Fewer than eight bytes are left. They compare as unsigned, so that bytes from 0x80 up sort
  // after ASCII here as they do in the word compare.
  for (; i < n; ++i)
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace

std::size_t ParamMap::lower_bound(std::string_view key) const {
  auto it = std::lower_bound(records_.begin(), records_.end(), key,
                             [this](const Record& r, std::string_view k) { return compare_bytes(text(r.address), k) < 0; });
  return static_cast<std::size_t>(it - records_.begin());
}

// The lower bound of an absent address is its next neighbour or the end, hence the range check
// first and then the test for equality.
std::size_t ParamMap::position(std::string_view address) const {
  const std::size_t i = lower_bound(address);
  return i < size() && address_at(i) == address ? i : size();
}

std::optional<ParamInfo> ParamMap::find(std::string_view address) const {
  const std::size_t i = position(address);
  if (i == size()) return std::nullopt;
  return info_at(i);
}

ParamInfo ParamMap::at(std::string_view address) const {
  const std::size_t i = position(address);
  if (i == size()) throw std::out_of_range("no parameter at " + std::string(address));
  return info_at(i);
}

// Copies the texts out of the pool, so the result outlives the index. `i` is not checked and must
// be below size().
ParamInfo ParamMap::info_at(std::size_t i) const {
  const Record& r = records_[i];
  ParamInfo p;
  p.address = text(r.address);
  p.ptype = r.ptype;
  p.label = text(r.label);
  p.unit = text(r.unit);
  p.options.reserve(r.options_count);
  for (std::uint32_t k = 0; k < r.options_count; ++k) p.options.emplace_back(text(options_[r.options_at + k]));
  // The flag tells an absent number from a real zero, since fill() stores 0 for both.
  if (r.flags & kHasMin) p.min = r.min;
  if (r.flags & kHasMax) p.max = r.max;
  if (r.flags & kHasValue) p.value = r.value;
  if (r.flags & kHasId) p.id = r.id;
  if (r.flags & kHasWatch) p.watch = r.watch;
  p.piano = r.flags & kPiano;
  p.toggle = r.flags & kToggle;
  p.empty = r.flags & kEmpty;
  p.exact = r.flags & kExact;
  p.guess = r.flags & kGuess;
  p.weak = r.flags & kWeak;
  return p;
}

// Counts capacity, not size: finish() shrinks nothing, so room taken by dropped repeats is still
// held.
std::size_t ParamMap::bytes_held() const {
  return pool_.capacity() + options_.capacity() * sizeof(Text) + records_.capacity() * sizeof(Record);
}

ParamMap::Text ParamMap::Builder::add_text(std::string_view s) {
  std::string& pool = map_.pool_;
  // The inner min keeps the room left from wrapping below zero. With a bound of 10 and 8 bytes in
  // the pool, a text of 2 fits and one of 3 throws.
  if (s.size() > bounds_.text_bytes - std::min(bounds_.text_bytes, pool.size())) throw Full{true};
  if (s.size() > std::numeric_limits<std::uint32_t>::max() - pool.size())
    throw std::length_error("the parameter index is too large");
  const Text t{static_cast<std::uint32_t>(pool.size()), static_cast<std::uint32_t>(s.size())};
  pool.append(s);
  return t;
}

// The weak mark of `p` is not read here; only the rank given to add() decides it.
void ParamMap::Builder::fill(Record& r, const ParamInfo& p) {
  r.label = add_text(p.label);
  r.unit = add_text(p.unit);
  r.options_at = static_cast<std::uint32_t>(map_.options_.size());
  r.options_count = static_cast<std::uint32_t>(p.options.size());
  for (const std::string& o : p.options) map_.options_.push_back(add_text(o));
  r.ptype = p.ptype;
  r.min = p.min.value_or(0);
  r.max = p.max.value_or(0);
  r.value = p.value.value_or(0);
  r.id = p.id.value_or(0);
  r.watch = p.watch.value_or(0);
  const std::pair<bool, Flag> flags[] = {
      {p.min.has_value(), kHasMin}, {p.max.has_value(), kHasMax},     {p.value.has_value(), kHasValue},
      {p.id.has_value(), kHasId},   {p.watch.has_value(), kHasWatch}, {p.piano, kPiano},
      {p.toggle, kToggle},          {p.empty, kEmpty},                {p.exact, kExact},
      {p.guess, kGuess}};
  // Adds to the flags, because add() has already put the rank there.
  for (const auto& [on, flag] : flags)
    if (on) r.flags |= flag;
}

void ParamMap::Builder::add(std::string_view address, const ParamInfo& info, std::uint16_t rank) {
  if (map_.records_.size() >= bounds_.entries) throw Full{};
  if (map_.records_.size() >= std::numeric_limits<std::uint32_t>::max())
    throw std::length_error("the parameter index is too large");
  // The reference stays valid through fill(), which grows the pool and the options but not the
  // records.
  Record& r = map_.records_.emplace_back();
  r.address = add_text(address);
  r.flags = rank;
  fill(r, info);
}

void ParamMap::Builder::insert(std::string_view address, const ParamInfo& info, bool weak) {
  add(address, info, weak ? kWeak : 0);
}

void ParamMap::Builder::insert_fallback(std::string_view address, const ParamInfo& info) {
  add(address, info, kFallback);
}

ParamMap ParamMap::Builder::finish() && {
  ParamMap& m = map_;
  std::vector<Record>& records = m.records_;
  // Strong before weak before fallback, each in order of arrival.
  const auto rank = [](const Record& r) { return r.flags & (kWeak | kFallback); };
  std::vector<std::uint32_t> order(records.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indexes, not the large records. Arrival as the last key makes the result definite
  // without a stable sort. Weak "/b", strong "/a", strong "/b" arrive as 0, 1, 2 and sort to 1, 2,
  // 0.
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const int c = compare_bytes(m.text(records[a].address), m.text(records[b].address));
    if (c != 0) return c < 0;
    if (rank(records[a]) != rank(records[b])) return rank(records[a]) < rank(records[b]);
    return a < b;
  });
  // Keep each address's first; the texts of the others stay in the pool unused.
  std::size_t kept = 0;
  // Compacts in place: `kept` never passes `i`, so no unread index is overwritten.
  for (std::size_t i = 0; i < order.size(); ++i)
    if (kept == 0 || m.text(records[order[i]].address) != m.text(records[order[kept - 1]].address))
      order[kept++] = order[i];
  // The dropped ones go after the kept, so that `order` is a permutation.
  std::vector<bool> used(records.size());
  // Compaction can leave an index twice: if 0 and 1 share an address, {0, 1, 2} becomes {0, 2, 2}.
  // This rewrites the tail to give {0, 2, 1}.
  for (std::size_t k = 0; k < kept; ++k) used[order[k]] = true;
  for (std::uint32_t i = 0, k = static_cast<std::uint32_t>(kept); i < records.size(); ++i)
    if (!used[i]) order[k++] = i;
  apply_order(records, order);
  records.resize(kept);
  // A surviving fallback becomes an ordinary entry, while kWeak stays for weak_at().
  for (Record& r : records) r.flags &= static_cast<std::uint16_t>(~kFallback);
  return std::move(m);
}

// `from` must be a permutation, or a cycle would not close, and it is used up on the way. With {2,
// 0, 1}, place 0 takes record 2, place 2 takes record 1, and place 1 takes the saved record 0.
void ParamMap::Builder::apply_order(std::vector<Record>& records, std::vector<std::uint32_t>& from) {
  // Record k takes the one at from[k]: each cycle of the permutation is
  // followed once, and a done place points at itself.
  for (std::size_t k = 0; k < records.size(); ++k) {
    if (from[k] == k) continue;
    const Record first = records[k];
    std::size_t at = k;
    while (from[at] != k) {
      const std::size_t next = from[at];
      records[at] = records[next];
      from[at] = static_cast<std::uint32_t>(at);
      at = next;
    }
    records[at] = first;
    from[at] = static_cast<std::uint32_t>(at);
  }
}

}  // namespace tavrik
