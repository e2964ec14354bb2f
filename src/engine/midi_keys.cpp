#include "engine/midi_keys.h"

#include <algorithm>
#include <unordered_set>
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

// Whether the map holds `key` (as a note, whatever its spelling) for an identity other than `identity`.
bool held_elsewhere(const std::map<std::string, std::string>& keys, const std::string& identity, const MidiKey& key) {
  for (const auto& [id, text] : keys) {
    if (id == identity) continue;
    if (auto k = parse_midi_key(text); k && *k == key) return true;
  }
  return false;
}

bool take_over(const std::string& identity, Target& t, std::map<std::string, std::string>& keys) {
  auto key = parse_midi_key(t.key);
  if (!key) return false;  // the store gives it a key
  if (held_elsewhere(keys, identity, *key)) {
    t.key.clear();
    return false;
  }
  auto [it, inserted] = keys.try_emplace(identity, t.key);
  if (inserted) return true;
  if (it->second == t.key) return false;
  it->second = t.key;
  return true;
}

constexpr unsigned kFirstCandidate = 36;
constexpr unsigned kCandidateEnd = 2048;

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
  std::string identity = target_identity(song_id, pad_part, target_id);
  return engine.settings.with([&](Settings& s) -> std::string {
    if (auto it = s.keys.find(identity); it != s.keys.end()) return it->second;
    std::unordered_set<std::string_view> taken;
    for (const auto& [id, k] : s.keys) taken.insert(k);
    for (unsigned i = kFirstCandidate; i < kCandidateEnd; ++i) {
      unsigned channel = 16 - std::min(i / 128, 15u);
      std::string candidate = midi_key_text(static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(i % 128));
      if (taken.count(candidate)) continue;
      s.keys.emplace(identity, candidate);
      added = true;
      return candidate;
    }
    return midi_key_text(16, 0);
  });
}

bool take_over_keys(const std::string& song_id, SongDoc& doc, std::map<std::string, std::string>& keys) {
  bool changed = false;
  for (Pad& pad : doc.pads) {
    for (Target& t : pad.targets) changed |= take_over(target_identity(song_id, pad.id, t.id), t, keys);
    for (Swap& swap : pad.swaps) {
      const std::string part = pad.id + "/" + swap.id;
      for (Target& t : swap.targets) changed |= take_over(target_identity(song_id, part, t.id), t, keys);
    }
  }
  return changed;
}

}  // namespace tavrik
