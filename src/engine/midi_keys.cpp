#include "engine/midi_keys.h"

#include <algorithm>
#include <array>
#include <vector>

#include "engine/engine_state.h"
#include "engine/settings_store.h"
#include "model/song_doc.h"

namespace tavrik {

namespace {

// An unsigned 8-bit decimal: an optional "+", then one digit or more.
std::optional<std::uint8_t> parse_u8(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(v);
}

constexpr unsigned kFirstCandidate = 36;
constexpr unsigned kCandidateEnd = 2048;
constexpr std::size_t kKeyCodes = 16 * 128;

std::size_t key_code(const MidiKey& k) { return (k.channel - 1u) * 128u + k.note; }

// Candidate i of the allocation: channel 16 from note 36 on, then channels 15 down to 1.
MidiKey candidate(unsigned i) {
  return MidiKey{static_cast<std::uint8_t>(16 - std::min(i / 128, 15u)), static_cast<std::uint8_t>(i % 128)};
}

// The keys of a key map, counted by note: an identity holds a note whatever
// its spelling, but the allocation sees a candidate as taken only by its own
// text. The map changes only through this class while it is in use.
class Allocation {
 public:
  explicit Allocation(std::map<std::string, std::string>& keys) : keys_(keys) {
    for (const auto& [id, text] : keys_) count(text, 1);
  }

  // The key the map holds for `identity`, else the first free candidate,
  // recorded; the overflow key when none is free.
  std::string key_for(const std::string& identity, bool& added) {
    if (auto it = keys_.find(identity); it != keys_.end()) return it->second;
    while (next_ < kCandidateEnd && exact_[key_code(candidate(next_))] > 0) ++next_;
    if (next_ == kCandidateEnd) return std::string(kOverflowKey);
    const MidiKey k = candidate(next_);
    std::string text = midi_key_text(k.channel, k.note);
    keys_.emplace(identity, text);
    count(text, 1);
    added = true;
    return text;
  }

  // take_over_keys for one target: whether the map changed.
  bool take_over(const std::string& identity, Target& t) {
    const std::optional<MidiKey> key = parse_midi_key(t.key);
    if (!key) return false;  // the store gives it a key
    auto it = keys_.find(identity);
    // The overflow key is no one's: its target asks the allocation again.
    if (key_code(*key) == kOverflowCode) {
      t.key.clear();
      if (it == keys_.end() || !is_overflow_key(it->second)) return false;
      erase(it);
      return true;
    }
    const bool own = it != keys_.end() && parse_midi_key(it->second) == key;
    if (held_[key_code(*key)] > (own ? 1 : 0)) {
      t.key.clear();
      return false;
    }
    if (it == keys_.end()) {
      keys_.emplace(identity, t.key);
      count(t.key, 1);
      return true;
    }
    if (it->second == t.key) return false;
    count(it->second, -1);
    it->second = t.key;
    count(t.key, 1);
    next_ = kFirstCandidate;
    return true;
  }

 private:
  static constexpr std::size_t kOverflowCode = 15 * 128;

  void count(std::string_view text, int by) {
    const std::optional<MidiKey> k = parse_midi_key(text);
    if (!k) return;
    held_[key_code(*k)] += by;
    if (text == midi_key_text(k->channel, k->note)) exact_[key_code(*k)] += by;
  }
  void erase(std::map<std::string, std::string>::iterator it) {
    count(it->second, -1);
    keys_.erase(it);
    next_ = kFirstCandidate;  // an earlier candidate may be free now
  }

  std::map<std::string, std::string>& keys_;
  std::array<int, kKeyCodes> held_{};
  std::array<int, kKeyCodes> exact_{};
  unsigned next_ = kFirstCandidate;
};

// Calls `f(pad_part, target)` for every target of `doc`, each pad's own before its swaps'.
template <class F>
void for_each_target(SongDoc& doc, F&& f) {
  for (Pad& pad : doc.pads) {
    for (Target& t : pad.targets) f(pad.id, t);
    for (Swap& swap : pad.swaps) {
      const std::string part = pad.id + "/" + swap.id;
      for (Target& t : swap.targets) f(part, t);
    }
  }
}

}  // namespace

std::string midi_key_text(std::uint8_t channel, std::uint8_t note) {
  return "n:" + std::to_string(channel) + ":" + std::to_string(note);
}

std::optional<MidiKey> parse_midi_key(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = text.find(':', start);
    pieces.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos || pieces.size() == 3) break;
    start = colon + 1;
  }
  if (pieces.size() < 3 || pieces[0] != "n") return std::nullopt;
  auto channel = parse_u8(pieces[1]);
  auto note = parse_u8(pieces[2]);
  if (!channel || !note || *channel < 1 || *channel > 16 || *note > 127) return std::nullopt;
  return MidiKey{*channel, *note};
}

std::string target_identity(std::string_view song_id, std::string_view pad_part, std::string_view target_id) {
  std::string id;
  id.reserve(song_id.size() + pad_part.size() + target_id.size() + 2);
  id.append(song_id).append("/").append(pad_part).append("/").append(target_id);
  return id;
}

std::string assign_midi_key(EngineState& engine, std::string_view song_id, std::string_view pad_part,
                            std::string_view target_id) {
  bool added = false;
  std::string key = assign_midi_key_unsaved(engine, song_id, pad_part, target_id, added);
  if (added) save_settings(engine);
  return key;
}

std::string assign_midi_key_unsaved(EngineState& engine, std::string_view song_id, std::string_view pad_part,
                                    std::string_view target_id, bool& added) {
  const std::string identity = target_identity(song_id, pad_part, target_id);
  return engine.settings.with([&](Settings& s) { return Allocation(s.keys).key_for(identity, added); });
}

bool is_overflow_key(std::string_view text) { return parse_midi_key(text) == MidiKey{16, 0}; }

bool take_over_keys(const std::string& song_id, SongDoc& doc, std::map<std::string, std::string>& keys) {
  Allocation allocation(keys);
  bool changed = false;
  for_each_target(doc, [&](const std::string& part, Target& t) {
    changed |= allocation.take_over(target_identity(song_id, part, t.id), t);
  });
  return changed;
}

DocKeying key_doc_targets(EngineState& engine, SongDoc& doc) {
  DocKeying out;
  engine.settings.with([&](Settings& s) {
    Allocation allocation(s.keys);
    for_each_target(doc, [&](const std::string& part, Target& t) {
      out.map_changed |= allocation.take_over(target_identity(doc.hash, part, t.id), t);
    });
    for_each_target(doc, [&](const std::string& part, Target& t) {
      if (t.key.empty() || !parse_midi_key(t.key))
        t.key = allocation.key_for(target_identity(doc.hash, part, t.id), out.map_changed);
      if (is_overflow_key(t.key)) ++out.overflow_targets;
    });
  });
  return out;
}

}  // namespace tavrik
