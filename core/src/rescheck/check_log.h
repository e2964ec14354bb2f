#pragma once
// What the console output of a running check says, read from its log: the
// latest progress, the composition line, the summary, the failed items and
// the first problem.
#include <string>
#include <string_view>
#include <vector>

namespace tavrik::rescheck {

inline constexpr std::size_t kMaxLoggedErrors = 30;

struct CheckLogView {
  std::string progress;  // the last "… N/M" line, trimmed
  std::string summary;   // the first line beginning "KẾT QUẢ"
  std::string head;      // the first line beginning "Composition", longer than 10 bytes
  std::vector<std::string> errors;  // the trimmed lines after "✘ LỖI", at most 30
  std::string problem;   // the first line beginning "✘" or "!!"
};

// `text` is the whole log; lines end at "\n", a "\r" before it included.
CheckLogView read_check_log(std::string_view text);

// The problem of a check that a signal ended before it could say anything,
// killed from outside or crashed: "✘ Kiểm tra bị dừng bởi tín hiệu 9 (SIGKILL)".
std::string ended_by_signal_line(int signal);

}  // namespace tavrik::rescheck
