#pragma once
// A parameter index of Resolume's composition: entries by their exact OSC
// address, in byte order of the addresses. Every text is held once in one
// pool and each entry is a fixed-size record of offsets into it, so a large
// composition costs few allocations and little more than its texts. Entries
// are read as ParamInfo values made on request.
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrik {

enum class ParamKind : std::uint8_t { Event, Bool, Range, Choice, Color, Text, State, Unknown };

struct ParamInfo {
  std::string address;
  ParamKind ptype = ParamKind::Unknown;
  std::string label;
  std::optional<double> min;
  std::optional<double> max;
  std::string unit;
  std::vector<std::string> options;
  std::optional<double> value;
  bool piano = false;
  bool toggle = false;
  bool empty = false;
  bool exact = false;
  bool guess = false;
  std::optional<std::int64_t> id;     // left out of the value when absent
  std::optional<std::int64_t> watch;  // left out of the value when absent
  // Filed under an alternative address; never written, never displaces another.
  bool weak = false;
};

class ParamMap {
 public:
  class Builder;
  using value_type = std::pair<std::string_view, ParamInfo>;

  // Walks the entries in address order; each step makes the entry's ParamInfo.
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = ParamMap::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = value_type;

    const_iterator() = default;
    const_iterator(const ParamMap* map, std::size_t at) : map_(map), at_(at) {}
    value_type operator*() const { return {map_->address_at(at_), map_->info_at(at_)}; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++at_;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }

   private:
    const ParamMap* map_ = nullptr;
    std::size_t at_ = 0;
  };

  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, records_.size()}; }

  // The entry's position, or size() when absent.
  std::size_t position(std::string_view address) const;
  std::optional<ParamInfo> find(std::string_view address) const;
  bool contains(std::string_view address) const { return position(address) != size(); }
  // Throws std::out_of_range when absent.
  ParamInfo at(std::string_view address) const;

  // The first position whose address is not below `key`: with address_at,
  // the addresses under a prefix without a scan.
  std::size_t lower_bound(std::string_view key) const;
  std::string_view address_at(std::size_t i) const { return text(records_[i].address); }
  ParamInfo info_at(std::size_t i) const;
  bool weak_at(std::size_t i) const { return (records_[i].flags & kWeak) != 0; }
  bool empty_at(std::size_t i) const { return (records_[i].flags & kEmpty) != 0; }

  // Heap bytes the index holds.
  std::size_t bytes_held() const;

 private:
  // A piece of the pool.
  struct Text {
    std::uint32_t at = 0;
    std::uint32_t size = 0;
  };
  enum Flag : std::uint16_t {
    kHasMin = 1 << 0,
    kHasMax = 1 << 1,
    kHasValue = 1 << 2,
    kHasId = 1 << 3,
    kHasWatch = 1 << 4,
    kPiano = 1 << 5,
    kToggle = 1 << 6,
    kEmpty = 1 << 7,
    kExact = 1 << 8,
    kGuess = 1 << 9,
    kWeak = 1 << 10,
    kFallback = 1 << 11,  // only while building
  };
  struct Record {
    Text address, label, unit;
    std::uint32_t options_at = 0;  // first of them in options_
    std::uint32_t options_count = 0;
    double min = 0, max = 0, value = 0;
    std::int64_t id = 0, watch = 0;
    std::uint16_t flags = 0;
    ParamKind ptype = ParamKind::Unknown;
  };

  std::string_view text(Text t) const { return std::string_view(pool_).substr(t.at, t.size); }

  std::string pool_;
  std::vector<Text> options_;
  std::vector<Record> records_;
};

// What one index may take: insertions (the repeats of an address included)
// and bytes of text (addresses, labels, units and options as inserted).
struct ParamBounds {
  std::size_t entries = SIZE_MAX;
  std::size_t text_bytes = SIZE_MAX;
};

// Fills an index: the first strong entry for an address wins, a weak entry is
// replaced by a later strong one and never replaces anything, and a fallback
// counts only where nothing else is filed. Entries are appended as they come
// and ranked once, when the index is finished: sorting them by address, rank
// and arrival puts each address's winner first.
class ParamMap::Builder {
 public:
  // Thrown by an insertion beyond the builder's bounds.
  struct Full {
    bool text = false;  // the text bound, not the entry bound
  };

  Builder() = default;
  explicit Builder(ParamBounds bounds) : bounds_(bounds) {}

  void insert(std::string_view address, const ParamInfo& info, bool weak);
  void insert_fallback(std::string_view address, const ParamInfo& info);
  ParamMap finish() &&;

 private:
  void add(std::string_view address, const ParamInfo& info, std::uint16_t rank);
  ParamMap::Text add_text(std::string_view s);
  void fill(ParamMap::Record& r, const ParamInfo& info);
  static void apply_order(std::vector<ParamMap::Record>& records, std::vector<std::uint32_t>& from);

  ParamMap map_;
  ParamBounds bounds_;
};

}  // namespace tavrik
