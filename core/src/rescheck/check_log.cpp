/*
 * Splits the console log of a check into lines and picks out the few texts that tell how the run
 * stands. read_check_log scans the same lines once for each field, so the fields don't depend on
 * one another, and a log cut off midway leaves the ones not yet written empty. The markers it
 * looks for are the line beginnings that the report's functions write, so both sides must change
 * together.
 */
#include "rescheck/check_log.h"

#include <cstring>

#include "text/trim.h"

namespace tavrik::rescheck {

namespace {

std::vector<std::string_view> log_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(at, end - at);
    // Only a line closed by "\n" loses its "\r"; an unterminated last line keeps it.
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    at = end + 1;
  }
  return out;
}

}  // namespace

CheckLogView read_check_log(std::string_view text) {
  const std::vector<std::string_view> lines = log_lines(text);
  CheckLogView v;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string_view t = trim_unicode(*it);
    if (t.starts_with("…")) {
      v.progress = std::string(t);
      break;
    }
  }
  for (std::string_view l : lines)
    if (l.starts_with("KẾT QUẢ")) {
      v.summary = std::string(l);
      break;
    }
  for (std::string_view l : lines)
    if (l.starts_with("Composition") && l.size() > 10) {
      v.head = std::string(l);
      break;
    }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with("✘ LỖI")) continue;
    // Collects the rows under the first error heading until a blank line, the details heading or
    // the cap ends the list.
    for (std::size_t j = i + 1; j < lines.size() && v.errors.size() < kMaxLoggedErrors; ++j) {
      const std::string_view t = trim_unicode(lines[j]);
      if (t.empty() || t.starts_with("CHI TIẾT")) break;
      v.errors.emplace_back(t);
    }
    break;
  }
  for (std::string_view l : lines)
    if (l.starts_with("✘") || l.starts_with("!!")) {
      v.problem = std::string(l);
      break;
    }
  return v;
}

std::string ended_by_signal_line(int signal) {
  std::string line = "✘ Kiểm tra bị dừng bởi tín hiệu " + std::to_string(signal);
  // sigabbrev_np gives null for a number it has no name for, and the line then ends with the
  // number alone.
  if (const char* name = ::sigabbrev_np(signal)) line += std::string(" (SIG") + name + ")";
  return line;
}

}  // namespace tavrik::rescheck
