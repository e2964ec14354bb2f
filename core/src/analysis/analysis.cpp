/*
 * Turns analysis records into JSON text and back, and decides whether a stored one still fits its
 * song. Reading a cache file parses the text first and then compares the record's version and
 * beats per bar with what the song asks for; writing builds the text and hands it to the caller's
 * file writer.
 */
#include "analysis/analysis.h"

#include "analysis/analysis_codecs.h"

namespace tavrik {
namespace {

// Beats per bar the analysis handles, and what a song without a document has.
constexpr unsigned kFewestBeatsPerBar = 2, kMostBeatsPerBar = 12;
constexpr std::uint8_t kDefaultBeatsPerBar = 4;

}  // namespace

float hit_s_key(const Hit& h) { return h.s; }
float hit_a_key(const Hit& h) { return h.a; }

// The limit is applied before narrowing to eight bits: 260 gives 12, where a plain cast would wrap
// to 4.
std::uint8_t limit_beats_per_bar(unsigned beats_per_bar) {
  return static_cast<std::uint8_t>(beats_per_bar < kFewestBeatsPerBar ? kFewestBeatsPerBar
                                   : beats_per_bar > kMostBeatsPerBar ? kMostBeatsPerBar
                                                                      : beats_per_bar);
}

std::string write_analysis_json(const Analysis& a) { return json::write_json(a); }

json::Result<Analysis> read_analysis_json(std::string_view bytes) { return json::read_json<Analysis>(bytes); }

std::filesystem::path analysis_file_path(const std::filesystem::path& data_dir, std::string_view song_id) {
  return data_dir / "analyses" / (std::string(song_id) + ".json");
}

std::optional<std::string> write_analysis_file(const std::filesystem::path& target, const Analysis& a,
                                               const FileWriter& write_file) {
  const std::string text = write_analysis_json(a);
  return write_file(target, text);
}

// The request is limited before the comparison, so a document asking for 16 accepts a record
// holding 12; without a document the record must hold 4.
bool cached_analysis_usable(const Analysis& a, std::optional<std::uint8_t> doc_beats_per_bar) {
  return a.version == kAnalysisVersion &&
         a.beatsPerBar == limit_beats_per_bar(doc_beats_per_bar.value_or(kDefaultBeatsPerBar));
}

// Unreadable text and a record that does not fit both come back as nullopt, so the caller cannot
// tell them apart.
std::optional<Analysis> read_cached_analysis(std::string_view bytes, std::optional<std::uint8_t> doc_beats_per_bar) {
  auto r = read_analysis_json(bytes);
  if (!r || !cached_analysis_usable(*r, doc_beats_per_bar)) return std::nullopt;
  return std::move(r).take();
}

}  // namespace tavrik
