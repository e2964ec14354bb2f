#pragma once
// MIDI keys ("n:<channel>:<note>") of targets, handed out once per target
// identity and kept in the settings' key map.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tavrik {

class EngineState;
struct SongDoc;

struct MidiKey {
  std::uint8_t channel = 0;  // 1 to 16
  std::uint8_t note = 0;     // 0 to 127
  friend bool operator==(const MidiKey&, const MidiKey&) = default;
};

std::string midi_key_text(std::uint8_t channel, std::uint8_t note);

// The key handed out once every key of the allocation is taken: the targets
// that hold it cannot be told apart by what they send.
inline constexpr std::string_view kOverflowKey = "n:16:0";

// Whether `text` reads as the overflow key's channel and note.
bool is_overflow_key(std::string_view text);

// Channel and note of a key text, or nothing when it is no valid key.
std::optional<MidiKey> parse_midi_key(std::string_view text);

// "<song id>/<pad part>/<target id>"; the pad part of a swap's target is
// "<pad id>/<swap id>".
std::string target_identity(std::string_view song_id, std::string_view pad_part, std::string_view target_id);

// The key of a target: the one the key map holds for its identity, else the
// first free key of the allocation, recorded and saved. When every key is
// taken, "n:16:0" (not recorded). The caller must hold no engine lock.
std::string assign_midi_key(EngineState& engine, std::string_view song_id, std::string_view pad_part,
                            std::string_view target_id);

// The same without saving; sets `added` when a key was recorded, so that a
// caller assigning many keys saves the settings once.
std::string assign_midi_key_unsaved(EngineState& engine, std::string_view song_id, std::string_view pad_part,
                                    std::string_view target_id, bool& added);

// Puts the valid key of every target of `doc` (the pads' own and the swaps')
// into the key map under its identity for song `song_id`. A key that the map
// already holds for another identity is not taken: the target's key is
// cleared, so that storing the document gives it a key of its own. The
// overflow key is never taken either: its target asks the allocation again,
// which has a key for it once keys came back. Gives whether the map changed.
bool take_over_keys(const std::string& song_id, SongDoc& doc, std::map<std::string, std::string>& keys);

// What keying a document did to the key map and its targets.
struct DocKeying {
  bool map_changed = false;       // entries taken over or added, not yet saved
  std::size_t overflow_targets = 0;  // targets of the document left with the overflow key
};

// Takes over the keys of `doc` (take_over_keys) and gives every target of it
// whose key is empty or invalid the key of its identity (assign_midi_key),
// all under one holding of the settings lock. Target and swap ids must be
// set. Does not save the settings. The caller must hold no engine lock.
DocKeying key_doc_targets(EngineState& engine, SongDoc& doc);

}  // namespace tavrik
