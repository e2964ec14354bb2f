// export_song, read_tavrik and import_pads.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "engine/pads_import.h"
#include "commands/read_input.h"
#include "commands/table.h"
#include "engine/engine_state.h"
#include "engine/midi_keys.h"
#include "engine/settings_store.h"
#include "engine/song_library.h"
#include "engine/song_moves.h"
#include "host/file_write.h"
#include "model/song_doc.h"

namespace tavrik::commands {
namespace {

json::Value failure(std::string error) { return json::Object{{"error", std::move(error)}, {"ok", false}}; }

// Nothing at all at `path` (a link to nothing counts as nothing). A pads file
// that cannot be read keeps its one error text; "missing" beside it lets the
// page say that the file is gone rather than foreign.
bool nothing_at(const std::string& path) {
  std::error_code ec;
  return !holds_nul(path) && std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found;
}

json::Value read_failure(const std::string& path, std::string error) {
  json::Value out = failure(std::move(error));
  if (nothing_at(path)) out.as_object().set("missing", true);
  return out;
}

// The document of the pads file at `path`; any failure is "not a Tavrik file",
// a file above the size of a pads file also says so.
json::Result<SongDoc> read_pads_at(const std::string& path) {
  auto bytes = read_input_file(path, kMaxPadsFile);
  if (!bytes && bytes.error().starts_with(kFileTooLarge))
    return json::Result<SongDoc>::failure(std::string(kNotTavrikFile) + ": " + bytes.error());
  if (!bytes) return json::Result<SongDoc>::failure(std::string(kNotTavrikFile));
  return read_pads_file_text(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

}  // namespace

void cmd_export_song(Cmd& c) {
  const std::string hash = c.text("hash");
  const std::string path = c.text("path");
  EngineState& eng = engine();
  std::optional<SongDoc> doc = library_doc(eng, hash);
  if (!doc) {
    c.answer().value(failure("no such song"));
    return;
  }
  if (auto err = write_file_atomic(path, pads_file_text(*doc), TempFile::Unnamed)) {
    c.answer().value(failure(*err));
    return;
  }
  c.answer().value(json::Object{{"ok", true}});
}

void cmd_read_tavrik(Cmd& c) {
  const std::string path = c.text("path");
  auto doc = read_pads_at(path);
  if (!doc) {
    c.answer().value(read_failure(path, doc.error()));
    return;
  }
  c.answer().value(json::Object{{"ok", true}, {"song", song_doc_to_value(*doc)}});
}

void cmd_import_pads(Cmd& c) {
  const std::string hash = c.text("hash");
  const std::string path = c.text("path");
  auto file = read_pads_at(path);
  if (!file) {
    c.answer().value(read_failure(path, file.error()));
    return;
  }
  EngineState& eng = engine();
  std::unique_lock<std::mutex> hold = hold_song_moves();
  if (std::optional<json::Value> moved = refuse_edit_of_moved_song(eng, hash)) {
    c.answer().value(std::move(*moved));
    return;
  }
  std::optional<SongDoc> receiving = library_doc(eng, hash);
  if (!receiving) {
    c.answer().value(failure("no such song"));
    return;
  }
  SongDoc doc = imported_doc(*receiving, *file);
  eng.settings.with([&](Settings& s) { take_over_keys(hash, doc, s.keys); });
  save_settings(eng);
  c.answer().value(store_song_doc(eng, std::move(doc)));
}

}  // namespace tavrik::commands
