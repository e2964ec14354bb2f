/*
 * Gathers the engine's state into one JSON object for the page. The settings, link, clock, project
 * and status values are each copied out in turn and the JSON is built from the copies, so two
 * parts may be from slightly different moments. The songs are the exception: their elements are
 * built inside the library's lock, since they read the entries in place. The audio map joins the
 * project's music entries to library songs, and one copy of it and of the project serves both the
 * song elements and the "tc" part, so these two agree.
 */
#include "engine/status_snapshot.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "engine/engine_state.h"
#include "engine/song_library.h"

namespace tavrik {

namespace {

using AudioMap = std::map<std::string, std::string>;

// JSON has no NaN and no infinity, so a number that is not finite goes out as null.
json::Value number_or_null(double d) { return std::isfinite(d) ? json::Value(d) : json::Value(); }

json::Value text_or_null(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

// Whole milliseconds from `updated` to `now`, both in seconds, with the fraction cut off: 12.5 and
// 12.25 give 250.
std::uint64_t age_ms(double now, double updated) {
  const double ms = (now - updated) * 1000.0;
  // Written as a negation so that NaN, which fails every comparison, gives 0 just as zero and a
  // time in the future do.
  if (!(ms > 0.0)) return 0;
  // The constant is 2^64, the first double too large for the return type. Casting it or infinity
  // would be undefined, so the age stops at the largest value.
  if (ms >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

// The song id `audio_map` holds for a music entry's audio reference.
const std::string* mapped_song(const TcMusic& m, const AudioMap& audio_map) {
  // The result points into `audio_map` and holds only while that map lives unchanged. Null stands
  // both for an entry without audio and for audio that no song is mapped to.
  if (!m.audio || audio_map.empty()) return nullptr;
  auto it = audio_map.find(*m.audio);
  return it == audio_map.end() ? nullptr : &it->second;
}

// The places where the project uses song `e`, in the order of `music`. A song used by three clips
// gets three elements, and one that no clip uses gets an empty array.
json::Array song_placements(const SongEntry& e, const std::vector<TcMusic>& music, const AudioMap& audio_map,
                            const std::optional<std::string>& folder) {
  json::Array placed;
  for (const TcMusic& m : music) {
    const std::string* song = mapped_song(m, audio_map);
    if (!song || *song != e.doc.hash) continue;
    // "here" compares two optionals, and two empty ones are equal: an entry outside any folder
    // counts as here while no folder is current.
    placed.push_back(json::Object{{"clip", m.id},
                                  {"dur", number_or_null(m.durationFrames)},
                                  {"folder", text_or_null(m.folderId)},
                                  {"here", m.folderId == folder},
                                  {"offset", number_or_null(m.audioOffset)},
                                  {"start", number_or_null(m.startFrame)}});
  }
  return placed;
}

// One song as the page lists it. The caller holds the library's lock, because `e` is read in
// place.
json::Value song_element(const SongEntry& e, const std::vector<TcMusic>& music, const AudioMap& audio_map,
                         const std::optional<std::string>& folder) {
  json::Array pads;
  for (std::size_t i = 0; i < e.doc.pads.size(); ++i) {
    // `presses` goes with `pads` by index but may be shorter or hold null pointers, and such a pad
    // counts 0 presses. With three pads and two press lists the third pad gets n = 0.
    const std::uint64_t n = i < e.presses.size() && e.presses[i] ? e.presses[i]->size() : 0;
    pads.push_back(json::Object{{"id", e.doc.pads[i].id}, {"n", n}});
  }
  json::Object o;
  // Null until the song has an analysis, so the page can tell an unknown tempo from a number.
  o.set("bpm", e.analysis ? number_or_null(e.analysis->bpm) : json::Value());
  o.set("duration", number_or_null(e.doc.duration));
  o.set("hash", e.doc.hash);
  // Says only that the document has a path; the file itself is not looked at here.
  o.set("local", !e.doc.path.empty());
  o.set("name", e.doc.name);
  o.set("pads", std::move(pads));
  o.set("placed", song_placements(e, music, audio_map, folder));
  o.set("saveError", e.save_error.empty() ? json::Value() : json::Value(e.save_error));
  o.set("status", job_status_to_value(e.status));
  return o;
}

// Returns a reference so that the sort copies no names. The empty text is static because the
// reference must outlive the call.
const std::string& name_of(const json::Value& song) {
  static const std::string kEmpty;
  const json::Value* n = song.get("name");
  return n && n->is_string() ? n->as_string() : kEmpty;
}

// The project as the page sees it. Absent optional texts become null, so they stay distinct from
// empty ones.
json::Value tc_json(const TcState& tc, const std::optional<std::string>& folder, const AudioMap& audio_map) {
  json::Array cues;
  for (const TcCue& c : tc.cues)
    cues.push_back(json::Object{{"address", c.address},
                                {"color", c.color},
                                {"folderId", text_or_null(c.folderId)},
                                {"id", c.id},
                                {"midiKey", text_or_null(c.midiKey)},
                                {"mode", c.mode},
                                {"name", c.name}});
  json::Array folders;
  std::map<std::string, std::string> folder_names;
  for (const TcFolder& f : tc.folders) {
    folders.push_back(json::Object{{"id", f.id}, {"name", f.name}});
    folder_names[f.id] = f.name;  // the last of equal ids stays
  }
  // Stays empty when no folder is current, and also when the current id is not among the project's
  // folders; "folder" still carries the id in that second case.
  std::string folder_name;
  if (folder)
    if (auto it = folder_names.find(*folder); it != folder_names.end()) folder_name = it->second;
  json::Array outs;
  for (const TcOut& o : tc.outs)
    outs.push_back(json::Object{{"host", o.host}, {"id", o.id}, {"name", o.name}, {"port", o.port}});
  json::Array songs;
  for (const TcMusic& m : tc.music) {
    // A null "hash" tells the page that no library song is mapped to this clip's audio, while
    // "audio" still shows the reference.
    const std::string* song = mapped_song(m, audio_map);
    songs.push_back(json::Object{{"audio", text_or_null(m.audio)},
                                 {"clip", m.id},
                                 {"folder", text_or_null(m.folderId)},
                                 {"hash", song ? json::Value(*song) : json::Value()},
                                 {"name", m.name}});
  }
  return json::Object{{"cues", std::move(cues)},
                      {"folder", text_or_null(folder)},
                      {"folderName", folder_name},
                      {"folders", std::move(folders)},
                      {"fps", number_or_null(tc.fps)},
                      {"ltc", tc.ltc.reading},
                      {"outs", std::move(outs)},
                      {"project", tc.project},
                      {"rec", json::Object{{"armed", tc.rec.armed}, {"midi", tc.rec.midi}, {"osc", tc.rec.osc}}},
                      {"songs", std::move(songs)}};
}

}  // namespace

json::Value engine_status_json(EngineState& engine) {
  const Settings settings = engine.settings.copy();
  const LinkStatus link = engine.link.copy();
  // Copies field by field: a field left out of this list keeps its default in `clock`. One that is
  // read further down, or by clock_position, has to be added here.
  Clock clock = engine.clock.with([](const Clock& c) {
    Clock out;
    out.running = c.running;
    out.fps = c.fps;
    out.folder = c.folder;
    out.src = c.src;
    out.pos_frames = c.pos_frames;
    out.anchor_pos = c.anchor_pos;
    out.anchor_time = c.anchor_time;
    out.updated_s = c.updated_s;
    out.jumps = c.jumps;
    return out;
  });
  // One reading of the time serves the age, the position and the firing test, so the three
  // describe the same instant.
  const double now = engine.engine_time();
  const std::uint64_t age = age_ms(now, clock.updated_s);
  const TcState tc = engine.tc.copy();
  const std::optional<std::string> folder = current_folder_id(engine);
  const AudioMap audio_map = engine.audio_map.copy();

  json::Array songs;
  engine.library.with([&](const std::map<std::string, SongEntry>& lib) {
    songs.reserve(lib.size());
    // The map gives the songs in the order of their ids, which the sort below relies on for equal
    // names.
    for (const auto& [id, e] : lib) songs.push_back(song_element(e, tc.music, audio_map, folder));
  });
  // Stable, so songs of the same name stay in id order and do not swap places from one status to
  // the next. Names compare byte by byte, so "Zoo" comes before "abc".
  std::stable_sort(songs.begin(), songs.end(),
                   [](const json::Value& a, const json::Value& b) { return name_of(a) < name_of(b); });

  // The shared pointer keeps this snapshot alive while its fields are read, even if the engine
  // publishes another meanwhile. It is used without a null check, so current_schedule has to
  // return one.
  const std::shared_ptr<const ScheduleSnapshot> schedule = engine.current_schedule();
  // All of these must hold: a link, arming, a running clock, and an update no older than 0.6 s, so
  // a clock last heard 0.5 s ago still fires and one at 0.7 s does not. Outside ArmWhen::Play the
  // project must also be armed for recording with MIDI on.
  const bool firing = link.linked && settings.arm && clock.running && !(now - clock.updated_s > 0.6) &&
                      (settings.when == ArmWhen::Play || (tc.rec.armed && tc.rec.midi));
  // Relaxed is enough: the number is only shown, and no other data is read on the strength of it.
  const std::uint64_t fired = engine.fired_count.load(std::memory_order_relaxed);
  json::Value resolume = engine.resolume_status.copy();
  json::Value midi = engine.midi_status.copy();

  json::Object out;
  // "pos" is worked out for `now` from the copied clock, not taken from the stored `pos_frames` as
  // it stands.
  out.set("clock", json::Object{{"folder", text_or_null(clock.folder)},
                                {"fps", number_or_null(clock.fps)},
                                {"jumps", clock.jumps},
                                {"pos", number_or_null(clock_position(clock, now))},
                                {"running", clock.running},
                                {"src", clock.src}});
  out.set("fired", fired);
  out.set("firing", firing);
  // Only once a Listen has ended with its page: the page then says so.
  if (json::Value ended = engine.listen_ended.copy(); !ended.is_null()) out.set("listenEnded", std::move(ended));
  out.set("link", json::Object{{"ageMs", age},
                               {"http", link.http},
                               {"linked", link.linked},
                               {"sv", link.sv},
                               {"svLoaded", link.svLoaded},
                               {"tcVer", link.tcVer}});
  out.set("midi", std::move(midi));
  out.set("resolume", std::move(resolume));
  out.set("schedule", json::Object{{"events", static_cast<std::uint64_t>(schedule->entries.size())},
                                   {"folder", text_or_null(schedule->folder)},
                                   {"preview", schedule->preview}});
  out.set("settings", settings_to_value(settings));
  out.set("songs", std::move(songs));
  out.set("tc", tc_json(tc, folder, audio_map));
  return out;
}

}  // namespace tavrik
