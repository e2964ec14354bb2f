// preview_audio and preview_set, and the end of a Listen whose page went.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/parts_ahead.h"
#include "commands/preview_pages.h"
#include "commands/preview_run.h"
#include "commands/raw_audio.h"
#include "commands/table.h"
#include "decode/decode.h"
#include "decode/part.h"
#include "engine/engine_state.h"
#include "engine/services.h"
#include "host/server.h"
#include "host/tasks.h"

namespace tavrik::commands {

namespace {

struct PreviewSource {
  std::string id, path, name, mime;
  std::shared_ptr<const std::vector<std::uint8_t>> audio;
  std::string waiting;  // why its file is not heard: it holds another song's audio
};

json::Result<std::vector<std::uint8_t>> preview_of(const PreviewSource& src, PreviewPart part) {
  using R = json::Result<std::vector<std::uint8_t>>;
  const InputSpan span = preview_input(part);
  if (std::isinf(span.length_s)) {
    auto mono = decode::decode_song_mono(src.audio.get(), src.path, src.name, src.mime);
    if (!mono) return R::failure(mono.error());
    return preview_body(mono->samples, mono->sample_rate);
  }
  const std::optional<decode::IndexStore> store = index_store_of(src.id);
  auto mono = decode::decode_song_mono_part(src.audio.get(), src.path, src.name, src.mime, span.start_s, span.length_s,
                                            store ? &*store : nullptr);
  if (!mono) return R::failure(mono.error());
  return preview_body(mono->samples, mono->sample_rate, part, mono->first_frame, mono->to_end);
}

}  // namespace

// The whole preview, or with "first" and "count" (samples at 22,050 Hz) a
// part of it: only the stretch of the file that part needs is read and
// decoded, so a part an hour into a long song costs what a short song does,
// and never waits behind a whole preview being made.
void cmd_preview_audio(Cmd& c) {
  const std::string hash = c.text("hash");
  PreviewPart part;
  if (std::optional<std::uint32_t> first = c.opt_u32("first")) part.first = *first;
  if (std::optional<std::uint32_t> count = c.opt_u32("count")) part.count = *count;
  std::optional<PreviewSource> src = engine().library.with([&](auto& lib) -> std::optional<PreviewSource> {
    auto it = lib.find(hash);
    if (it == lib.end()) return std::nullopt;
    const SongEntry& e = it->second;
    return PreviewSource{hash, e.doc.path, e.doc.name, e.mime, e.audio, e.foreign_sig.empty() ? "" : e.status.error};
  });
  if (!src) {
    c.answer().error("no such song");
    return;
  }
  if (!src->waiting.empty()) {
    c.answer().error(src->waiting);
    return;
  }
  auto body = preview_of(*src, part);
  if (!body) {
    c.answer().error(body.error());
    return;
  }
  c.answer().bytes(std::move(*body));
}

namespace {

// The schedule is rebuilt on a task, never on the caller's thread: building
// presses can read Resolume's settings files. A rebuild reads the newest
// preview state, so one queued rebuild serves every request made before it starts.
void rebuild_schedule_soon(EngineState& eng) {
  static std::atomic<bool> queued{false};
  if (queued.exchange(true)) return;
  const bool started = host::spawn_task([&eng] {
    queued.store(false);
    rebuild_schedule(eng);
  });
  if (!started) {
    queued.store(false);
    rebuild_schedule(eng);
  }
}

// The page tells where the listener was when it sent the command, and when
// (`sentAt`, wall-clock ms; page and program share the machine's clock). The
// time the command spent on its way is added, so that a busy loop thread
// cannot make the presses late; a clock that seems off by more than this
// bound is not trusted. A program started again mid-Listen, busy taking its
// songs in, can hold the page's hand-over for most of a second.

constexpr double kMaxTransitS = 1.0;

double wall_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

double transit_s(std::optional<double> sent_at_ms) {
  if (!sent_at_ms || !std::isfinite(*sent_at_ms)) return 0.0;
  const double s = (wall_ms() - *sent_at_ms) / 1000.0;
  return s >= 0.0 && s <= kMaxTransitS ? s : 0.0;
}

// Ends the running Listen when `gone` says its page is gone, and notes it.
template <class Gone>
void end_listen_if(Gone gone) {
  EngineState& eng = engine();
  std::string ended;
  eng.preview.with([&](PreviewState& p) {
    if (!p.playing || !gone(p.page)) return;
    const double now_s = std::max(0.0, eng.engine_time());
    p.t += now_s - p.at;
    p.at = now_s;
    p.playing = false;
    p.run_at.reset();
    p.page = 0;
    ended = p.hash;
  });
  if (ended.empty()) return;
  eng.listen_ended.set(json::Value(json::Object{{"at", wall_ms()}, {"hash", ended}}));
  rebuild_schedule_soon(eng);
  eng.mark_changed();
}

}  // namespace

void page_opened(std::uint64_t) {
  end_listen_if([](std::uint64_t owner) { return !host::server::page_open(owner); });
}

void page_closed(std::uint64_t page) {
  end_listen_if([page](std::uint64_t owner) { return owner == page; });
}

// "along": the page corrects the position of the run it is playing, which
// changes nothing but the position (see preview_run.h).
void cmd_preview_set(Cmd& c) {
  PreviewState next;
  next.hash = c.text("hash");
  next.playing = c.boolean("playing");
  next.t = c.number("t");
  next.fire = c.boolean("fire");
  next.page = c.page();
  next.from = c.opt_number("from").value_or(next.t);
  const bool along = c.opt_bool("along").value_or(false);
  next.still = next.playing && c.opt_bool("still").value_or(false);
  const double late_s = next.playing && !next.still ? transit_s(c.opt_number("sentAt")) : 0.0;
  EngineState& eng = engine();
  bool continued = false;
  eng.preview.with([&](PreviewState& p) {
    next.at = std::max(0.0, eng.engine_time());
    next.t += late_s;
    p = next_preview(p, std::move(next), along, continued);
  });
  if (!continued) rebuild_schedule_soon(eng);
  c.answer().null();
}

}  // namespace tavrik::commands
