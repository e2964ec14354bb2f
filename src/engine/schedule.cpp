/*
 * Turns placed songs into one sorted list of timed presses and publishes it. A rebuild copies its
 * inputs, then works out the placements: one for a preview, otherwise the music of the current
 * folder. Each placed song adds its pad entries and, when tempo sync is on, its tempo entries,
 * while the library lock is held. After the lock is released the list is sorted, freed of repeats,
 * used to start host lookups and published as a new snapshot.
 */
#include "engine/schedule.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "engine/engine_state.h"
#include "engine/press.h"
#include "engine/services.h"
#include "engine/slots.h"
#include "engine/song_library.h"
#include "rules/rules.h"

namespace tavrik {

namespace {

constexpr const char* kBpmColor = "#ffd32a";
// At this rate one preview frame is one millisecond of the song.
constexpr double kPreviewFps = 1000.0;

struct Placement {
  std::string song;
  double startFrame = 0.0;
  double durationFrames = 0.0;
  double audioOffset = 0.0;
};

// What one rebuild works from, copied once.
struct Inputs {
  Settings settings;
  TcState tc;
  double fps = 30.0;
};

// With startFrame 300, audioOffset 2 and 30 fps, song time 4 falls on frame 300 + 2 * 30 = 360.
double frame_of(const Placement& pl, double fps, double t) { return pl.startFrame + (t - pl.audioOffset) * fps; }

bool in_placement(const Placement& pl, double fps, double t) {
  // The slack keeps a press lying exactly on the audio offset from being lost to rounding. The end
  // is exclusive.
  return t >= pl.audioOffset - 0.000000001 && frame_of(pl, fps, t) < pl.startFrame + pl.durationFrames;
}

std::uint32_t hold_ms_at(const Pad& pad, const std::vector<double>& beats, double t) {
  std::uint32_t hold = pad.flashMs;
  if (beats.size() >= 2 && pad.holdBeats > 0.0f) {
    // k is the first beat after `t`, so the gap measured is the one `t` lies in. The clamp makes
    // times before the first beat use the first gap and times after the last beat the last gap.
    // With beats 0, 0.5 and 1.0, t = 0.6 gives k = 2 and a gap of 0.5 s, so holdBeats 2 means 1000
    // ms.
    std::size_t k = static_cast<std::size_t>(std::upper_bound(beats.begin(), beats.end(), t) - beats.begin());
    k = std::clamp<std::size_t>(k, 1, beats.size() - 1);
    const double len = std::clamp(beats[k] - beats[k - 1], 0.15, 3.0);
    const double ms = std::round(static_cast<double>(pad.holdBeats) * len * 1000.0);
    hold = static_cast<std::uint32_t>(std::clamp(ms, 0.0, 4294967295.0));
  }
  return clamp_hold(hold);
}

// The group of the press at `t`: 0 for the pad's own targets, k + 1 for the
// swap at position k, with that group's targets.
std::pair<std::uint32_t, const std::vector<Target>*> pick_group(const Pad& pad, double t) {
  std::optional<std::size_t> best;
  double best_width = 0.0;
  for (std::size_t k = 0; k < pad.swaps.size(); ++k) {
    const Swap& w = pad.swaps[k];
    if (w.targets.empty()) continue;
    double width = 0.0;
    // A swap with listed times goes by those alone, within 20 ms; its from and to are then
    // ignored.
    if (!w.at.empty()) {
      if (!std::any_of(w.at.begin(), w.at.end(), [&](double at) { return std::abs(at - t) <= 0.02; })) continue;
    } else {
      if (!(w.from <= t && t < w.to)) continue;
      width = w.to - w.from;
    }
    // The narrowest match wins, and on a tie the later swap. At t = 13 a range 12 to 14 beats a
    // range 10 to 20, and a listed time, with width 0, beats both.
    if (!best || width <= best_width) {
      best = k;
      best_width = width;
    }
  }
  if (!best) return {0, &pad.targets};
  // The pointer leads into `pad`, so it is good only while the pad's swaps stay unchanged.
  return {static_cast<std::uint32_t>(*best + 1), &pad.swaps[*best].targets};
}

void add_pad_entries(EngineState& engine, const Inputs& in, const Placement& pl, const Pad& pad,
                     const std::vector<PressPoint>& points, const std::vector<double>& beats,
                     std::vector<ScheduleEntry>& out) {
  // Turns and last picks are kept per group, so presses in a swap do not move the rotation of the
  // pad's own targets on.
  std::map<std::uint32_t, std::uint32_t> turns;
  std::map<std::uint32_t, std::uint32_t> last_pick;
  // Presses that agree in group, target and hold share one immutable ScheduledPress instead of
  // each building its own.
  std::map<std::tuple<std::uint32_t, std::size_t, std::uint32_t>, std::shared_ptr<const ScheduledPress>> cache;
  for (const PressPoint& p : points) {
    // Skipped points do not use up a turn, so the rotation starts with the first press inside the
    // placement.
    if (!in_placement(pl, in.fps, p.t)) continue;
    auto [group, targets] = pick_group(pad, p.t);
    // Never zero: add_song_entries leaves out pads without targets, and pick_group passes over
    // empty swaps.
    const auto n = static_cast<std::uint32_t>(targets->size());
    const std::uint32_t hold = hold_ms_at(pad, beats, p.t);
    std::optional<std::uint32_t> previous;
    if (auto it = last_pick.find(group); it != last_pick.end()) previous = it->second;
    std::uint32_t& turn = turns[group];
    const std::uint32_t pick = pick_target_index(pad.spread, p.ti, turn, n, previous);
    ++turn;
    last_pick[group] = pick;
    const std::uint32_t first = pad.all ? 0 : pick;
    const std::uint32_t end = pad.all ? n : pick + 1;
    for (std::uint32_t j = first; j < end; ++j) {
      auto& sp = cache[{group, j, hold}];
      if (!sp)
        sp = std::make_shared<const ScheduledPress>(
            build_presses_for_pad(engine, pad, (*targets)[j], in.settings, in.tc, hold));
      out.push_back(ScheduleEntry{pl.song, sp, frame_of(pl, in.fps, p.t), p.t, false});
    }
  }
}

std::pair<double, double> tempo_range(EngineState& engine) {
  return engine.composition.with([](const std::optional<CompositionModel>& c) -> std::pair<double, double> {
    // The upper bound must exceed the lower, because the tempo value is divided by their
    // difference.
    if (c && c->tempoRange && (*c->tempoRange)[1] > (*c->tempoRange)[0])
      return {(*c->tempoRange)[0], (*c->tempoRange)[1]};
    return {20.0, 500.0};
  });
}

std::string tempo_label(double bpm) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "Tempo %.2f", bpm);
  return buf;
}

ScheduledPress bpm_press(std::string label, std::uint32_t hold_ms) {
  ScheduledPress sp;
  sp.label = std::move(label);
  sp.pad = "BPM";
  sp.color = kBpmColor;
  sp.holdMs = hold_ms;
  sp.velocity = 0;
  return sp;
}

void add_tempo_sync_entries(EngineState& engine, const Inputs& in, const Placement& pl, const SongEntry& e,
                            std::vector<ScheduleEntry>& out) {
  // Must not be null; add_song_entries checks it before calling.
  const Analysis* a = e.analysis.get();
  const std::int32_t shift = e.doc.downbeatShift;
  const OscEndpoint dest = resolume_osc_endpoint(in.settings, in.tc.outs);
  const auto [lo, hi] = tempo_range(engine);
  const double end_frame = pl.startFrame + pl.durationFrames;

  for (const TempoSeg& seg : a->tempo) {
    // A segment without a start, or one that began before the audio offset, counts from the
    // offset.
    const double t0 = std::isnan(seg.start) ? pl.audioOffset : std::max(seg.start, pl.audioOffset);
    const double frame = frame_of(pl, in.fps, t0);
    if (frame >= end_frame) continue;
    // The tempo goes out half a second ahead of its segment, but not before the placement starts:
    // at 30 fps with startFrame 300, frame 310 gives 295 and is raised to 300.
    double early = frame - 0.5 * in.fps;
    early = std::isnan(early) ? pl.startFrame : std::max(pl.startFrame, early);
    ScheduledPress sp = bpm_press(tempo_label(seg.bpm), 0);
    // The tempo's place in the range, from 0 to 1: with 20 to 500, 140 bpm gives 120 / 480 = 0.25.
    const double v = std::clamp((seg.bpm - lo) / (hi - lo), 0.0, 1.0);
    sp.press.push_back(OscMessage{dest.host, std::string(kTempoAddress), {OscArg{"float", v}}, dest.port});
    out.push_back(ScheduleEntry{pl.song, std::make_shared<const ScheduledPress>(std::move(sp)), early, seg.start, true});
  }

  // Zero would be a division by zero in the remainder below.
  const std::int64_t every = in.settings.bpmSync.everyBars == 0 ? 1 : in.settings.bpmSync.everyBars;
  for (std::size_t k = 0; k < a->beats.size(); ++k) {
    const Beat& b = a->beats[k];
    const BarPosition at = shift == 0 ? BarPosition{b.bar, b.n} : shifted_bar_position(k, shift, a->beatsPerBar);
    if (at.n != 1) continue;
    // A downbeat shift can make bars negative, and % keeps their sign, hence the second step. With
    // every = 4, bar -3 gives 1 and is skipped, while bar -4 gives 0 and is kept.
    const std::int64_t rem = ((static_cast<std::int64_t>(at.bar) % every) + every) % every;
    if (rem != 0 || !in_placement(pl, in.fps, b.t)) continue;
    ScheduledPress sp = bpm_press("Resync", 60);
    sp.press.push_back(resync_osc_message(dest.host, dest.port, 1));
    sp.release.push_back(resync_osc_message(dest.host, dest.port, 0));
    out.push_back(
        ScheduleEntry{pl.song, std::make_shared<const ScheduledPress>(std::move(sp)), frame_of(pl, in.fps, b.t), b.t, true});
  }
}

void add_song_entries(EngineState& engine, const Inputs& in, const Placement& pl, const SongEntry& e,
                      std::vector<ScheduleEntry>& out) {
  std::vector<double> beats;
  // Without an analysis `beats` stays empty, and holds fall back to the pad's flashMs.
  if (e.analysis) beats = beat_times_of(*e.analysis);
  for (std::size_t i = 0; i < e.doc.pads.size(); ++i) {
    const Pad& pad = e.doc.pads[i];
    // Presses are matched to pads by index. store_song_doc puts in a new document before its
    // presses are recomputed, so there can be more pads than presses for a while.
    if (!pad.enabled || pad.targets.empty() || i >= e.presses.size() || !e.presses[i]) continue;
    add_pad_entries(engine, in, pl, pad, *e.presses[i], beats, out);
  }
  if (e.analysis && in.settings.bpmSync.on) add_tempo_sync_entries(engine, in, pl, e, out);
}

bool same_press(const ScheduleEntry& a, const ScheduleEntry& b) {
  // Frames come from floating-point sums, so they are compared with a tolerance. Message
  // arguments, releases and hold times take no part in the comparison.
  if (!(std::abs(a.frame - b.frame) < 0.000001) || a.tempoSync != b.tempoSync) return false;
  const ScheduledPress& x = *a.scheduled;
  const ScheduledPress& y = *b.scheduled;
  if (x.key != y.key || x.label != y.label || x.press.size() != y.press.size()) return false;
  for (std::size_t i = 0; i < x.press.size(); ++i)
    if (x.press[i].host != y.press[i].host || x.press[i].address != y.press[i].address ||
        x.press[i].port != y.press[i].port)
      return false;
  return true;
}

void sort_and_dedup(std::vector<ScheduleEntry>& entries) {
  // Ordering by frame, key and label brings repeats together, since the pass below compares only
  // with the last entry kept. Being stable, the sort lets the entry added first survive.
  std::stable_sort(entries.begin(), entries.end(), [](const ScheduleEntry& a, const ScheduleEntry& b) {
    if (a.frame < b.frame) return true;
    if (b.frame < a.frame) return false;
    if (a.scheduled->key != b.scheduled->key) return a.scheduled->key < b.scheduled->key;
    return a.scheduled->label < b.scheduled->label;
  });
  std::vector<ScheduleEntry> kept;
  kept.reserve(entries.size());
  for (ScheduleEntry& e : entries)
    if (kept.empty() || !same_press(kept.back(), e)) kept.push_back(std::move(e));
  entries = std::move(kept);
}

void warm_name_cache(const std::vector<ScheduleEntry>& entries) {
  // Holds pointers to strings inside the presses, which `entries` keeps alive during the call.
  std::vector<std::pair<const std::string*, std::uint16_t>> seen;
  auto note = [&](const OscMessage& m) {
    for (const auto& [host, port] : seen)
      if (port == m.port && *host == m.host) return;
    seen.emplace_back(&m.host, m.port);
  };
  for (const ScheduleEntry& e : entries) {
    for (const OscMessage& m : e.scheduled->press) note(m);
    for (const OscMessage& m : e.scheduled->release) note(m);
  }
  for (const auto& [host, port] : seen) warm_target_addr(*host, port);
}

// The settings without their MIDI key map, which press building never reads
// and which grows with every target.
Settings settings_for_presses(EngineState& engine) {
  // The key map is swapped out, the rest copied, and the map put back by the destructor, which
  // runs after the return value is made and also if copying throws. All of it must stay inside
  // this one call, so that no other holder of the settings sees them without keys.
  return engine.settings.with([](Settings& s) {
    struct PutBack {
      Settings& s;
      std::map<std::string, std::string> keys;
      ~PutBack() { s.keys.swap(keys); }
    } put_back{s, {}};
    s.keys.swap(put_back.keys);
    return s;
  });
}

}  // namespace

OscMessage resync_osc_message(const std::string& host, std::uint16_t port, std::uint64_t value) {
  return OscMessage{host, std::string(kTempoResyncAddress), {OscArg{"int", value}}, port};
}

void rebuild_schedule_now(EngineState& engine) {
  // Taken before the inputs are copied, so a rebuild with older inputs cannot publish over a newer
  // one.
  std::lock_guard<std::mutex> rebuilding(rebuild_lock());
  // Resolume's settings files are read here, before the library lock; the
  // presses built under it find them cached.
  (void)read_resolume_prefs();

  const PreviewState pv = engine.preview.copy();
  const std::optional<std::string> folder = current_folder_id(engine);
  Inputs in;
  in.settings = settings_for_presses(engine);
  in.tc = engine.tc.copy();
  const std::map<std::string, std::string> audio_map = engine.audio_map.copy();

  // A preview replaces the show's schedule only while it plays, fires and names a song.
  const bool preview = pv.playing && pv.fire && !pv.hash.empty();
  if (preview)
    in.fps = kPreviewFps;
  else
    in.fps = std::isfinite(in.tc.fps) && in.tc.fps > 0.0 ? in.tc.fps : 30.0;

  std::vector<ScheduleEntry> entries;
  {
    // Held while entries are built, because they read the songs by reference. tempo_range takes
    // the composition's lock under this one, so code holding the composition must not then ask for
    // the library.
    auto lib = engine.library.lock();
    std::vector<Placement> placements;
    if (preview) {
      // The song counts as at least 1 s long and gets 5 s more: 200 s gives 205000 frames.
      if (auto it = lib->find(pv.hash); it != lib->end())
        placements.push_back(Placement{pv.hash, 0.0, (std::max(it->second.doc.duration, 1.0) + 5.0) * kPreviewFps, 0.0});
    } else {
      for (const TcMusic& m : in.tc.music) {
        if (m.folderId != folder || !m.audio) continue;
        auto song = audio_map.find(*m.audio);
        if (song == audio_map.end()) continue;
        placements.push_back(Placement{song->second, m.startFrame, m.durationFrames, m.audioOffset});
      }
    }
    for (const Placement& pl : placements)
      if (auto it = lib->find(pl.song); it != lib->end()) add_song_entries(engine, in, pl, it->second, entries);
  }

  sort_and_dedup(entries);
  warm_name_cache(entries);

  auto snapshot = std::make_shared<ScheduleSnapshot>();
  snapshot->entries = std::move(entries);
  if (!preview) snapshot->folder = folder;
  snapshot->fps = in.fps;
  snapshot->preview = preview;
  engine.publish_schedule(std::move(snapshot));
}

}  // namespace tavrik
