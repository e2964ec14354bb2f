// preview_audio and preview_set.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/raw_audio.h"
#include "commands/table.h"
#include "decode/decode.h"
#include "engine/engine_state.h"
#include "engine/services.h"
#include "host/tasks.h"

namespace tavrik::commands {

void cmd_preview_audio(Cmd& c) {
  const std::string hash = c.text("hash");
  struct Source {
    std::string path, name, mime;
    std::shared_ptr<const std::vector<std::uint8_t>> audio;
  };
  std::optional<Source> src = engine().library.with([&](auto& lib) -> std::optional<Source> {
    auto it = lib.find(hash);
    if (it == lib.end()) return std::nullopt;
    const SongEntry& e = it->second;
    return Source{e.doc.path, e.doc.name, e.mime, e.audio};
  });
  if (!src) {
    c.answer().error("no such song");
    return;
  }
  auto mono = decode::decode_song_mono(src->audio.get(), src->path, src->name, src->mime);
  if (!mono) {
    c.answer().error(mono.error());
    return;
  }
  auto body = preview_body(mono->samples, mono->sample_rate);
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

}  // namespace

void cmd_preview_set(Cmd& c) {
  PreviewState next;
  next.hash = c.text("hash");
  next.playing = c.boolean("playing");
  next.t = c.number("t");
  next.fire = c.boolean("fire");
  next.from = c.opt_number("from").value_or(next.t);
  EngineState& eng = engine();
  eng.preview.with([&](PreviewState& p) {
    next.at = std::max(0.0, eng.engine_time());
    p = std::move(next);
  });
  rebuild_schedule_soon(eng);
  c.answer().null();
}

}  // namespace tavrik::commands
