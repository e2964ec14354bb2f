/*
 * Checks, loads and writes song documents and the pads files that carry them. Documents that come
 * as text, value or argument pass through within_limits, while song files go through
 * read_song_doc_json, which leaves the limits out so that the two loaders can log an excess and
 * still return the document. All output starts from write_song_doc_json, whose text is also parsed
 * back for the page's value and the pads file.
 */
#include "model/song_doc.h"

#include "model/record_codecs.h"

namespace tavrik {

namespace fs = std::filesystem;

bool is_song_id(std::string_view id) {
  if (id.size() != 16) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool is_song_file_name(std::string_view name) {
  // 21 is the 16 digits of the id plus the 5 characters of ".json". Upper-case digits fail here
  // too, through is_song_id.
  return name.size() == 21 && name.ends_with(".json") && is_song_id(name.substr(0, 16));
}

std::optional<fs::path> song_file_path(const fs::path& data_dir, std::string_view id) {
  if (!is_song_id(id)) return std::nullopt;
  return data_dir / "songs" / (std::string(id) + ".json");
}

std::optional<std::size_t> song_doc_field_id(std::string_view key) {
  return model_detail::field_index<SongDoc>(key);
}

namespace {

// The limit itself is allowed: 512 pads against 512 give no error, 513 give "too many pads: 513,
// at most 512".
std::optional<std::string> count_error(const char* what, std::size_t count, std::size_t most) {
  if (count <= most) return std::nullopt;
  return "too many " + std::string(what) + ": " + std::to_string(count) + ", at most " + std::to_string(most);
}

// A failed read passes through with its own error; only a document that did read is counted.
json::Result<SongDoc> within_limits(json::Result<SongDoc> doc) {
  if (!doc) return doc;
  if (std::optional<std::string> err = doc_size_error(*doc)) return json::Result<SongDoc>::failure(*err);
  return doc;
}

}  // namespace

std::optional<std::string> doc_size_error(const SongDoc& doc) {
  std::size_t targets = 0, swaps = 0;
  for (const Pad& pad : doc.pads) {
    targets += pad.targets.size();
    swaps += pad.swaps.size();
    // Targets inside swaps count toward the same total as the pad's own: a pad with 3 targets and
    // two swaps of 2 targets each adds 7 targets and 2 swaps.
    for (const Swap& swap : pad.swaps) targets += swap.targets.size();
  }
  // Only the first limit exceeded is named, in the order pads, swaps, targets.
  if (auto err = count_error("pads", doc.pads.size(), kMaxPads)) return err;
  if (auto err = count_error("swaps", swaps, kMaxSwaps)) return err;
  return count_error("targets", targets, kMaxTargets);
}

json::Result<SongDoc> read_song_doc_text(std::string_view text) {
  return within_limits(json::read_json<SongDoc>(text));
}
json::Result<SongDoc> read_song_doc_value(const json::Value& v) { return within_limits(json::read_value<SongDoc>(v)); }
json::Result<SongDoc> read_song_doc_arg(const json::Value& v) { return within_limits(json::read_value<SongDoc>(v)); }

std::optional<SongDoc> read_song_doc_json(const fs::path& path) {
  return model_detail::read_record_file<SongDoc>(path);
}

namespace {

// A stored document over the limits loads whole, so that nothing an earlier
// version stored is lost; the log says which limit a save must come back within.
void say_if_over_limits(const fs::path& path, const std::optional<SongDoc>& doc) {
  if (!doc) return;
  if (std::optional<std::string> err = doc_size_error(*doc))
    tavrik_log("song file " + path.string() + " is over a limit (" + *err +
               "): loaded whole; it is saved again once its pads are within the limit");
}

}  // namespace

std::optional<SongDoc> read_listed_song_doc(const fs::path& path) {
  auto doc = read_song_doc_json(path);
  say_if_over_limits(path, doc);
  // A missing file also reads as nothing, so the existence check keeps it from being treated as
  // damaged.
  if (!doc && file_exists(path)) set_aside_damaged(path, "song file");
  // The document did read, so its file stays where it is and is only left out of the list.
  if (doc && !is_song_id(doc->hash)) {
    tavrik_log("song file " + path.string() + " holds no valid song id; skipped");
    return std::nullopt;
  }
  return doc;
}

std::optional<SongDoc> load_song_doc_file(const fs::path& data_dir, std::string_view id) {
  auto path = song_file_path(data_dir, id);
  // The rejected id goes into the log as a JSON string, so quotes and control characters in it
  // cannot break up the log line.
  if (!path) {
    std::string line = "not a song id: ";
    json::write_string(line, id);
    tavrik_log(line);
    return std::nullopt;
  }
  auto doc = read_song_doc_json(*path);
  say_if_over_limits(*path, doc);
  // This has to happen before returning, because the caller may save a fresh document at this same
  // path.
  if (!doc && file_exists(*path)) set_aside_damaged(*path, "song file");
  return doc;
}

json::Result<std::string> write_song_doc_json(const SongDoc& doc) {
  // Checked before any text is made, so a refused document yields an error and not half a file.
  if (!model_detail::storable(doc)) return json::Result<std::string>::failure(std::string(model_detail::kNotFinite));
  return json::write_json(doc);
}

std::optional<std::string> write_song_doc_file(const fs::path& path, const SongDoc& doc, const FileWriter& write) {
  return write_text_file(path, write_song_doc_json(doc), write, "song file");
}

// Going through the text makes the page see just what a saved file would hold, and gives null for
// a document that could not be saved.
json::Value song_doc_to_value(const SongDoc& doc) {
  auto text = write_song_doc_json(doc);
  if (!text) return json::Value();
  auto v = json::parse(*text);
  return v ? std::move(*v) : json::Value();
}

std::string pads_file_text(const SongDoc& doc) {
  json::Object o;
  o.set("app", json::Value("Tavrik"));
  o.set("kind", json::Value("pads"));
  o.set("song", song_doc_to_value(doc));
  return json::to_text(json::Value(std::move(o)));
}

// Our own mark on a pads file: a newer writer's file carries it too, so a song
// there that does not read says what this reader did not understand.
static bool marked_ours(const json::Value& file) {
  const json::Value* app = file.get("app");
  const json::Value* kind = file.get("kind");
  const json::Value* song = file.get("song");
  return app && app->is_string() && app->as_string() == "Tavrik" && kind && kind->is_string() &&
         kind->as_string() == "pads" && song && song->is_object();
}

json::Result<SongDoc> read_pads_file_value(const json::Value& file) {
  const json::Value* song = file.get("song");
  if (song) {
    auto doc = read_song_doc_value(*song);
    // The limits apply here too, through read_song_doc_value: a marked file with 600 pads fails
    // with kNotUnderstood followed by "too many pads: 600, at most 512".
    if (doc) return doc;
    // The mark is looked at only after the song failed to read, so an unmarked file with a
    // readable song is still accepted.
    if (marked_ours(file)) return json::Result<SongDoc>::failure(std::string(kNotUnderstood) + doc.error());
  }
  return json::Result<SongDoc>::failure(std::string(kNotTavrikFile));
}

json::Result<SongDoc> read_pads_file_text(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return json::Result<SongDoc>::failure(std::string(kNotTavrikFile));
  return read_pads_file_value(*v);
}

json::Result<SongDoc> read_pads_file(const fs::path& path) {
  auto text = read_whole_file(path);
  if (!text) return json::Result<SongDoc>::failure(std::string(kNotTavrikFile));
  return read_pads_file_text(*text);
}

}  // namespace tavrik
