/*
 * Turns a file name or a MIME type into a short lower-case format hint: types go through a table,
 * names give their extension.
 */
#include <utility>

#include "decode/decode.h"
#include "text/trim.h"

namespace tavrik::decode {
namespace {

// Keys are lower-case and lack the "audio/" or "video/" prefix, as the lookup compares them after
// both steps.
constexpr std::pair<std::string_view, std::string_view> kMime[] = {
    {"mp3", "mp3"},      {"mpeg", "mp3"},    {"wav", "wav"},       {"wave", "wav"},     {"x-wav", "wav"},
    {"vnd.wave", "wav"}, {"aiff", "aiff"},   {"x-aiff", "aiff"},   {"flac", "flac"},    {"x-flac", "flac"},
    {"ogg", "ogg"},      {"vorbis", "ogg"},  {"mp4", "mp4"},       {"m4a", "mp4"},      {"x-m4a", "mp4"},
    {"aac", "mp4"},      {"quicktime", "mp4"}, {"x-caf", "caf"},
};

}  // namespace

std::optional<std::string> format_hint(std::string_view text) {
  std::string s(trim_unicode(text));
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');

  if (s.size() >= 6 && (s.starts_with("audio/") || s.starts_with("video/"))) {
    std::string_view sub = std::string_view(s).substr(6);
    for (const auto& [k, v] : kMime)
      if (k == sub) return std::string(v);
    return std::nullopt;
  }

  std::size_t dot = s.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  std::string ext = s.substr(dot + 1);
  // Text after a dot inside a title is no extension: "Mr. Smith" leaves " smith", six characters,
  // so hint_of goes on to the MIME type.
  if (ext.size() > 5) return std::nullopt;
  if (ext == "m4a" || ext == "m4v" || ext == "mov" || ext == "aac") return std::string("mp4");
  if (ext == "aif") return std::string("aiff");
  // Not checked against a list; probe_name drops hints with other characters than a-z and 0-9.
  return ext;
}

}  // namespace tavrik::decode
