// open_files, get_doc, get_presses, save_song and remove_song.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "commands/read_input.h"
#include "commands/record_arg.h"
#include "commands/table.h"
#include "dsp/parallel.h"
#include "engine/audio_change.h"
#include "engine/engine_state.h"
#include "engine/services.h"
#include "engine/settings_store.h"
#include "engine/song_library.h"
#include "engine/song_moves.h"
#include "host/env.h"
#include "json/de.h"
#include "json/write.h"
#include "model/page_codecs.h"
#include "model/song_doc.h"
#include "model/song_id.h"

namespace tavrik::commands {
namespace {

using PressLists = std::vector<std::shared_ptr<const std::vector<PressPoint>>>;

json::Value presses_value(const PressLists& lists) {
  std::vector<std::vector<PressPoint>> per_pad;
  per_pad.reserve(lists.size());
  for (const auto& l : lists) per_pad.push_back(l ? *l : std::vector<PressPoint>{});
  return press_points_to_value(per_pad);
}

json::Value path_error(const std::string& path, std::string error) {
  return json::Object{{"error", std::move(error)}, {"path", path}};
}

}  // namespace

namespace {

// The files of one open_files call, read side by side, each taken by the next
// free thread, so that a small song is in the library long before a large
// file beside it is read. Files of one size may be one song: such a file waits
// for those of its size before it in the list, so the first path registers it.
class FileOpening {
  // Reading files is bound by the disk more than by the cores.
  static constexpr std::size_t kOpeningThreads = 4;

 public:
  explicit FileOpening(const std::vector<std::string>& paths) : paths_(paths), done_(paths.size(), false) {
    for (const std::string& p : paths) {
      std::error_code ec;
      const std::uintmax_t n = std::filesystem::file_size(p, ec);
      sizes_.push_back(ec ? static_cast<std::uintmax_t>(-1) : n);
    }
  }

  json::Array run(EngineState& eng) {
    json::Array out(paths_.size());
    std::atomic<std::size_t> next{0};
    dsp::parallel_chunks(std::min({paths_.size(), dsp::parallel_width(), kOpeningThreads}), 1, [&](std::size_t, std::size_t) {
      for (std::size_t i; (i = next.fetch_add(1)) < paths_.size();) out[i] = open(eng, i);
    });
    return out;
  }

 private:
  json::Value open(EngineState& eng, std::size_t i) {
    struct Done {  // also when the file's registration throws, so no later file waits for good
      FileOpening& f;
      std::size_t i;
      ~Done() {
        std::lock_guard<std::mutex> lock(f.lock_);
        f.done_[i] = true;
        f.changed_.notify_all();
      }
    } done{*this, i};
    return register_file(eng, i);
  }

  json::Value register_file(EngineState& eng, std::size_t i) {
    const std::string& path = paths_[i];
    std::optional<AudioIdentity> id;
    json::Value failed = hash(path, &id);
    {
      // Earlier files of this size are registered (or refused) first, so that of
      // two copies of one song the first path names it.
      std::unique_lock<std::mutex> lock(lock_);
      changed_.wait(lock, [&] {
        for (std::size_t j = 0; j < i; ++j)
          if (!done_[j] && sizes_[j] == sizes_[i]) return false;
        return true;
      });
    }
    if (!id) return failed;
    // A song of this path with other content: the file was replaced, and the
    // song moves to what it holds now, with its pads. A file still being
    // written is left to the audio watch, which moves the song once it stands still.
    if (std::optional<std::string> old = song_at_path(eng, path, id->id)) {
      if (!id->settled) return json::Object{{"hash", *old}, {"path", path}};
      if (auto err = move_song_to_audio(eng, *old, *id, path)) return path_error(path, *err);
    } else {
      // A song whose own file lost its content was moved or renamed here.
      if (auto err = follow_song_to_path(eng, id->id, path, id->sig)) return path_error(path, *err);
      if (auto err = load_song_and_pads(eng, id->id, path_file_name(path), 0.0, nullptr, "", path))
        return path_error(path, *err);
    }
    note_audio_signature(eng, id->id, path, id->sig);
    eng.mark_changed();
    return json::Object{{"hash", id->id}, {"path", path}};
  }

  // Sets `*id` to the identity of the file, else gives its answer entry.
  static json::Value hash(const std::string& path, std::optional<AudioIdentity>* id) {
    // A path goes into the song's document; one that could not be read back is refused here.
    if (!json::valid_utf8(path)) return path_error(host::lossy_utf8(path), "the path is not valid UTF-8");
    // The id is hashed from pieces as they are read, as the decode reads them: no track is held whole.
    Result<AudioIdentity> got = identify_audio(path);
    if (!got) return path_error(path, got.error());
    *id = std::move(*got);
    return json::Value();
  }

  const std::vector<std::string>& paths_;
  std::vector<std::uintmax_t> sizes_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<bool> done_;  // registered, or found not to read
};

}  // namespace

void cmd_open_files(Cmd& c) {
  const std::vector<std::string> paths = c.texts("paths");
  EngineState& eng = engine();
  json::Array out = FileOpening(paths).run(eng);
  eng.mark_changed();
  c.answer().value(json::Value(std::move(out)));
}

void cmd_get_doc(Cmd& c) {
  const std::string hash = c.text("hash");
  if (c.opt_bool("parts").value_or(false)) {
    answer_presses_in_parts(c, hash, true);
    return;
  }
  json::Value v = engine().library.with([&](auto& lib) -> json::Value {
    auto it = lib.find(hash);
    if (it == lib.end()) return nullptr;
    return json::Object{{"doc", song_doc_to_value(it->second.doc)}, {"presses", presses_value(it->second.presses)}};
  });
  c.answer().value(v);
}

void cmd_get_presses(Cmd& c) {
  const std::string hash = c.text("hash");
  if (c.opt_bool("parts").value_or(false)) {
    answer_presses_in_parts(c, hash, false);
    return;
  }
  json::Value v = engine().library.with([&](auto& lib) -> json::Value {
    auto it = lib.find(hash);
    return it == lib.end() ? json::Value() : presses_value(it->second.presses);
  });
  c.answer().value(v);
}

void cmd_save_song(Cmd& c) {
  SongDoc doc = record_arg(c, "doc", read_song_doc_arg);
  std::unique_lock<std::mutex> hold = hold_song_moves();
  if (std::optional<json::Value> moved = refuse_edit_of_moved_song(engine(), doc.hash)) {
    c.answer().value(std::move(*moved));
    return;
  }
  c.answer().value(store_song_doc(engine(), std::move(doc)));
}

void cmd_remove_song(Cmd& c) {
  const std::string hash = c.text("hash");
  EngineState& eng = engine();

  // A song that a Tollix music entry plays stays.
  bool placed = false;
  {
    auto tc = eng.tc.lock();
    auto map = eng.audio_map.lock();
    for (const TcMusic& m : tc->music) {
      if (!m.audio) continue;
      auto it = map->find(*m.audio);
      if (it != map->end() && it->second == hash) {
        placed = true;
        break;
      }
    }
  }
  if (placed) {
    c.answer().value(json::Object{{"error", "placed"}, {"ok", false}});
    return;
  }

  // The file goes first: a song whose document still names its audio would
  // come back at the next start. Not while the song moves to new audio.
  std::unique_lock<std::mutex> hold = hold_song_moves();
  std::optional<SongDoc> doc = library_doc(eng, hash);
  if (!doc) {
    c.answer().value(json::Object{{"error", "missing"}, {"ok", false}});
    return;
  }
  // The document keeps its pads; without an audio path it is not reloaded at start.
  doc->path.clear();
  if (std::optional<std::string> write_error = write_song_doc(eng.data_dir, *doc)) {
    c.answer().value(json::Object{{"error", *write_error}, {"ok", false}});
    return;
  }

  eng.preview.with([&](PreviewState& p) {
    if (p.hash == hash) p.playing = false;
  });
  eng.library.with([&](auto& lib) { lib.erase(hash); });
  eng.audio_map.with([&](auto& map) { std::erase_if(map, [&](const auto& kv) { return kv.second == hash; }); });

  bool last = eng.settings.with([&](Settings& s) {
    if (s.lastSong != hash) return false;
    s.lastSong.clear();
    return true;
  });
  if (last) save_settings(eng);
  rebuild_schedule(eng);
  push_pads_to_tc(eng);
  eng.mark_changed();
  c.answer().value(json::Object{{"ok", true}});
}

}  // namespace tavrik::commands
