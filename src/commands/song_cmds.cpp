// open_files, get_song, get_doc, save_song and remove_song.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis_codecs.h"
#include "commands/read_input.h"
#include "commands/record_arg.h"
#include "commands/table.h"
#include "engine/engine_state.h"
#include "engine/services.h"
#include "engine/settings_store.h"
#include "engine/song_library.h"
#include "host/env.h"
#include "json/de.h"
#include "json/value_form.h"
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

void cmd_open_files(Cmd& c) {
  const std::vector<std::string> paths = c.texts("paths");
  EngineState& eng = engine();
  json::Array out;
  out.reserve(paths.size());
  for (const std::string& path : paths) {
    // A path goes into the song's document; one that could not be read back is refused here.
    if (!json::valid_utf8(path)) {
      out.push_back(path_error(host::lossy_utf8(path), "the path is not valid UTF-8"));
      continue;
    }
    std::string id;
    {
      auto bytes = read_input_file(path);
      if (!bytes) {
        out.push_back(path_error(path, bytes.error()));
        continue;
      }
      id = song_id_of(*bytes);
    }
    load_song_and_pads(eng, id, path_file_name(path), 0.0, nullptr, "", path);
    out.push_back(json::Object{{"hash", id}, {"path", path}});
  }
  eng.mark_changed();
  c.answer().value(json::Value(std::move(out)));
}

namespace {

// The answer text of the analyses the page asked for last, each with the
// downbeat shift it was made for. An analysis is never changed in place, so
// a text stays right as long as its song holds the same analysis object.
class AnalysisTexts {
 public:
  std::shared_ptr<const std::string> get(const std::string& id, const std::shared_ptr<const Analysis>& analysis,
                                         std::int32_t shift) {
    {
      std::lock_guard<std::mutex> g(texts_mutex_);
      for (const Entry& e : entries_)
        if (e.id == id && e.shift == shift && e.source.lock() == analysis) return e.text;
    }
    auto text = std::make_shared<std::string>();
    json::write_as_value(*text, *shifted_analysis(analysis, shift));
    std::lock_guard<std::mutex> g(texts_mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.id == id; });
    if (entries_.size() >= kKept) entries_.erase(entries_.begin());
    entries_.push_back({id, analysis, shift, text});
    return text;
  }

 private:
  // A ten-minute song's text is about 1.5 MB; a few songs cover going back and forth.
  static constexpr std::size_t kKept = 4;
  struct Entry {
    std::string id;
    std::weak_ptr<const Analysis> source;
    std::int32_t shift;
    std::shared_ptr<const std::string> text;
  };
  std::mutex texts_mutex_;
  std::vector<Entry> entries_;  // oldest first
};

AnalysisTexts& analysis_texts() {
  static AnalysisTexts texts;
  return texts;
}

}  // namespace

void cmd_get_song(Cmd& c) {
  const std::string hash = c.text("hash");
  struct Copy {
    SongDoc doc;
    JobStatus status;
    PressLists presses;
    std::shared_ptr<const Analysis> analysis;
  };
  std::optional<Copy> copy = engine().library.with([&](auto& lib) -> std::optional<Copy> {
    auto it = lib.find(hash);
    if (it == lib.end()) return std::nullopt;
    const SongEntry& e = it->second;
    return Copy{e.doc, e.status, e.presses, e.analysis};
  });
  if (!copy) {
    c.answer().null();
    return;
  }
  // The object's keys in ascending order, as the value's writer would put them.
  std::shared_ptr<const std::string> analysis;
  if (copy->analysis) analysis = analysis_texts().get(hash, copy->analysis, copy->doc.downbeatShift);
  std::string out;
  out.reserve((analysis ? analysis->size() : 4) + 4096);
  out.append("{\"analysis\":");
  out.append(analysis ? *analysis : std::string("null"));
  out.append(",\"doc\":");
  json::write_value(out, song_doc_to_value(copy->doc));
  out.append(",\"presses\":[");
  for (std::size_t i = 0; i < copy->presses.size(); ++i) {
    if (i > 0) out.push_back(',');
    if (copy->presses[i])
      json::write_as_value(out, *copy->presses[i]);
    else
      out.append("[]");
  }
  out.append("],\"status\":");
  json::write_value(out, job_status_to_value(copy->status));
  out.push_back('}');
  c.answer().json(std::move(out));
}

void cmd_get_doc(Cmd& c) {
  const std::string hash = c.text("hash");
  json::Value v = engine().library.with([&](auto& lib) -> json::Value {
    auto it = lib.find(hash);
    if (it == lib.end()) return nullptr;
    return json::Object{{"doc", song_doc_to_value(it->second.doc)}, {"presses", presses_value(it->second.presses)}};
  });
  c.answer().value(v);
}

void cmd_save_song(Cmd& c) {
  SongDoc doc = record_arg(c, "doc", read_song_doc_arg);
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

  eng.preview.with([&](PreviewState& p) {
    if (p.hash == hash) p.playing = false;
  });
  std::optional<SongDoc> removed = eng.library.with([&](auto& lib) -> std::optional<SongDoc> {
    auto it = lib.find(hash);
    if (it == lib.end()) return std::nullopt;
    SongDoc doc = std::move(it->second.doc);
    lib.erase(it);
    return doc;
  });
  if (!removed) {
    c.answer().value(json::Object{{"error", "missing"}, {"ok", false}});
    return;
  }
  eng.audio_map.with([&](auto& map) { std::erase_if(map, [&](const auto& kv) { return kv.second == hash; }); });

  // The document keeps its pads; without an audio path it is not reloaded at start.
  removed->path.clear();
  write_song_doc(eng.data_dir, *removed, nullptr);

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
