// get_song, get_song_part, and get_doc and get_presses in parts. A page reading a long song asks get_song with
// "parts": the answer comes with its long lists (of the analysis, and each
// pad's presses) empty, and each of them then comes a stretch at a time from
// the same read, named by a stamp, so that no one message is megabytes of text
// (the browser takes a message in in one task of its own, whatever the page
// then does with it).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/analysis_codecs.h"
#include "commands/parts_ahead.h"
#include "commands/song_reads.h"
#include "commands/table.h"
#include "engine/engine_state.h"
#include "engine/services.h"
#include "engine/song_library.h"
#include "json/value_form.h"
#include "json/write.h"
#include "model/page_codecs.h"
#include "model/song_doc.h"

namespace tavrik::commands {
namespace {

// A list of more items than this is sent apart: 10 s of the waveform, about 90 KB of hits.
constexpr std::size_t kInlineItemsMax = 1024;

// The analyses the pages asked for last, each shifted for the downbeat shift it
// was asked with, with the answer texts made of it so far. An analysis is
// never changed in place, so an entry stays right as long as its song holds
// the same analysis object.
struct Shown {
  std::string id;
  std::weak_ptr<const Analysis> source;
  std::int32_t shift = 0;
  std::uint64_t entry = 0;  // numbers the entries made
  std::shared_ptr<const Analysis> shifted;
  std::shared_ptr<const std::string> whole;  // the analysis's text
  std::shared_ptr<const std::string> lean;   // the text with the long lists empty
};

class ShownAnalyses {
 public:
  // The entry of the song's analysis as shifted by `shift`, made when it is not kept.
  Shown get(const std::string& id, const std::shared_ptr<const Analysis>& analysis, std::int32_t shift) {
    std::lock_guard<std::mutex> g(shown_mutex_);
    for (const Shown& e : entries_)
      if (e.id == id && e.shift == shift && e.source.lock() == analysis) return e;
    std::erase_if(entries_, [&](const Shown& e) { return e.id == id; });
    if (entries_.size() >= kKept) entries_.erase(entries_.begin());
    entries_.push_back({id, analysis, shift, ++last_entry_, shifted_analysis(analysis, shift), nullptr, nullptr});
    return entries_.back();
  }

  // Keeps a text made outside the lock for the entry, if it is still kept.
  void keep(std::uint64_t entry, std::shared_ptr<const std::string> Shown::*text,
            std::shared_ptr<const std::string> value) {
    std::lock_guard<std::mutex> g(shown_mutex_);
    for (Shown& e : entries_)
      if (e.entry == entry) e.*text = std::move(value);
  }

 private:
  // A ten-minute song's text is about 1.5 MB; a few songs cover going back and forth.
  static constexpr std::size_t kKept = 4;
  std::mutex shown_mutex_;
  std::vector<Shown> entries_;  // oldest first
  std::uint64_t last_entry_ = 0;
};

ShownAnalyses& shown_analyses() {
  static ShownAnalyses shown;
  return shown;
}

// The lists of `a` longer than kInlineItemsMax, by their place in get_song's
// answer, as pointers of a's constness.
template <class A>
auto long_lists(A& a) {
  using Ptr = std::variant<decltype(&a.beats), decltype(&a.hits), decltype(&a.wave.peak)>;
  std::vector<std::pair<std::string_view, Ptr>> all{
      {"analysis.beats", &a.beats},         {"analysis.hits", &a.hits},           {"analysis.wave.peak", &a.wave.peak},
      {"analysis.wave.low", &a.wave.low}, {"analysis.wave.mid", &a.wave.mid}, {"analysis.wave.high", &a.wave.high}};
  std::erase_if(all, [](const auto& l) { return std::visit([](auto* v) { return v->size(); }, l.second) <= kInlineItemsMax; });
  return all;
}

template <class X>
void write_items(std::string& out, const std::vector<X>& v, std::size_t first, std::size_t end) {
  out.push_back('[');
  for (std::size_t i = first; i < end; ++i) {
    if (i > first) out.push_back(',');
    json::write_as_value(out, v[i]);
  }
  out.push_back(']');
}

// The analysis's text, whole or with its long lists empty.
std::shared_ptr<const std::string> analysis_text(const Shown& e, bool lean) {
  if (const auto& kept = lean ? e.lean : e.whole) return kept;
  auto text = std::make_shared<std::string>();
  if (lean) {
    Analysis a = *e.shifted;
    for (auto& [name, list] : long_lists(a)) std::visit([](auto* v) { v->clear(); }, list);
    json::write_as_value(*text, a);
  } else {
    json::write_as_value(*text, *e.shifted);
  }
  shown_analyses().keep(e.entry, lean ? &Shown::lean : &Shown::whole, text);
  return text;
}

// The pads' press lists longer than kInlineItemsMax, by their place in get_song's answer.
std::vector<std::pair<std::string, const std::vector<PressPoint>*>> long_presses(const PressLists& presses) {
  std::vector<std::pair<std::string, const std::vector<PressPoint>*>> out;
  for (std::size_t i = 0; i < presses.size(); ++i)
    if (presses[i] && presses[i]->size() > kInlineItemsMax) out.emplace_back("presses." + std::to_string(i), presses[i].get());
  return out;
}

// {"lists": {place: items, ...}, "stamp": N}: what get_song_part gives of this read.
void write_parts(std::string& out, const SongRead& read) {
  std::vector<std::pair<std::string, std::size_t>> lists;
  if (read.analysis)
    for (const auto& [name, list] : long_lists(*read.analysis))
      lists.emplace_back(name, std::visit([](auto* v) { return v->size(); }, list));
  for (const auto& [name, list] : long_presses(read.presses)) lists.emplace_back(name, list->size());
  std::sort(lists.begin(), lists.end());
  out.append("{\"lists\":{");
  bool first = true;
  for (const auto& [name, items] : lists) {
    json::write_key(out, first, name);
    out.append(std::to_string(items));
  }
  out.append("},\"stamp\":");
  out.append(std::to_string(read.stamp));
  out.push_back('}');
}

// The pads' press lists, those longer than kInlineItemsMax left empty when they are sent `apart`.
void write_press_lists(std::string& out, const PressLists& presses, bool apart) {
  out.push_back('[');
  for (std::size_t i = 0; i < presses.size(); ++i) {
    if (i > 0) out.push_back(',');
    if (presses[i] && !(apart && presses[i]->size() > kInlineItemsMax))
      json::write_as_value(out, *presses[i]);
    else
      out.append("[]");
  }
  out.push_back(']');
}

}  // namespace

// {["doc": ...,] "parts": ..., "presses": [...]}: get_presses or get_doc with
// "parts", the long press lists apart as get_song's are.
void answer_presses_in_parts(Cmd& c, const std::string& hash, bool with_doc) {
  struct Copy {
    std::optional<SongDoc> doc;
    PressLists presses;
  };
  std::optional<Copy> copy = engine().library.with([&](auto& lib) -> std::optional<Copy> {
    auto it = lib.find(hash);
    if (it == lib.end()) return std::nullopt;
    return Copy{with_doc ? std::optional<SongDoc>(it->second.doc) : std::nullopt, it->second.presses};
  });
  if (!copy) {
    c.answer().null();
    return;
  }
  SongRead read{0, hash, nullptr, copy->presses};
  read.stamp = song_reads().add(read);
  std::string out = "{";
  if (copy->doc) {
    out.append("\"doc\":");
    json::write_value(out, song_doc_to_value(*copy->doc));
    out.push_back(',');
  }
  out.append("\"parts\":");
  write_parts(out, read);
  out.append(",\"presses\":");
  write_press_lists(out, copy->presses, true);
  out.push_back('}');
  c.answer().json(std::move(out));
}

void cmd_get_song(Cmd& c) {
  const std::string hash = c.text("hash");
  const bool parts = c.opt_bool("parts").value_or(false);
  struct Copy {
    SongDoc doc;
    JobStatus status;
    PressLists presses;
    std::shared_ptr<const Analysis> analysis;
    std::string mime;
    std::shared_ptr<const std::vector<std::uint8_t>> audio;
  };
  std::optional<Copy> copy = engine().library.with([&](auto& lib) -> std::optional<Copy> {
    auto it = lib.find(hash);
    if (it == lib.end()) return std::nullopt;
    const SongEntry& e = it->second;
    return Copy{e.doc, e.status, e.presses, e.analysis, e.mime, e.audio};
  });
  if (!copy) {
    c.answer().null();
    return;
  }
  // A song the page shows may be heard next: what its first part needs is read now.
  if (copy->analysis) read_parts_ahead(hash, copy->audio, copy->doc.path, copy->doc.name, copy->mime);
  std::optional<Shown> shown;
  if (copy->analysis) shown = shown_analyses().get(hash, copy->analysis, copy->doc.downbeatShift);
  const std::shared_ptr<const std::string> analysis = shown ? analysis_text(*shown, parts) : nullptr;
  std::optional<SongRead> read;
  if (parts) {
    read = SongRead{0, hash, shown ? shown->shifted : nullptr, copy->presses};
    read->stamp = song_reads().add(*read);
  }
  // The object's keys in ascending order, as the value's writer would put them.
  std::string out;
  out.reserve((analysis ? analysis->size() : 4) + 4096);
  out.append("{\"analysis\":");
  out.append(analysis ? *analysis : std::string("null"));
  out.append(",\"doc\":");
  json::write_value(out, song_doc_to_value(copy->doc));
  if (read) {
    out.append(",\"parts\":");
    write_parts(out, *read);
  }
  out.append(",\"presses\":");
  write_press_lists(out, copy->presses, read.has_value());
  out.append(",\"status\":");
  json::write_value(out, job_status_to_value(copy->status));
  out.push_back('}');
  c.answer().json(std::move(out));
}

void cmd_get_song_part(Cmd& c) {
  const std::string hash = c.text("hash");
  const std::uint64_t stamp = c.u64("stamp");
  const std::string list = c.text("list");
  const std::size_t first = c.u32("first"), count = c.u32("count");
  std::optional<SongRead> read = song_reads().find(hash, stamp);
  if (!read) {
    c.answer().error("the song changed");
    return;
  }
  std::string out;
  auto write = [&](const auto& v) {
    const std::size_t from = std::min(first, v.size()), end = from + std::min(count, v.size() - from);
    write_items(out, v, from, end);
  };
  if (read->analysis)
    for (const auto& [name, items] : long_lists(*read->analysis))
      if (name == list) std::visit([&](auto* v) { write(*v); }, items);
  for (const auto& [name, items] : long_presses(read->presses))
    if (name == list) write(*items);
  if (out.empty())
    c.answer().error("no list " + list + " in parts");
  else
    c.answer().json(std::move(out));
}

}  // namespace tavrik::commands
