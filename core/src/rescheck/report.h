#pragma once
// The lines of the Resolume check's report: header, announcement, failure
// line, summary with its error and detail sections, and the file name.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/value.h"
#include "model/page_values.h"
#include "rescheck/controls.h"
#include "rescheck/judge.h"

namespace tavrik::rescheck {

// The header: the title, what Resolume's preferences say, and their warnings.
std::vector<std::string> header_lines(const ResolumePrefs& prefs);
// "Resolume trả lời: …" from the answer of /api/v1/product.
std::string product_line(const json::Value& product, const std::string& host, std::uint16_t rest, std::uint16_t osc);
std::string composition_failure_line(const std::string& host, std::uint16_t rest, const std::string& error);
// The announcement of what will be checked, and how each control is pressed.
std::vector<std::string> announcement_lines(const CompositionModel& model, const CheckControls& controls, bool all,
                                            std::uint32_t hold_ms);
inline constexpr const char* kConfirmLine =
    "Composition này sẽ bị bấm thử từng thứ (clip, hiệu ứng, cột…) rồi trả lại. Dùng composition THỬ. "
    "Enter = bắt đầu · Ctrl+C = huỷ";

// The lines after the run: summary, errors, details and send-only buttons.
// `rows` are in item order.
std::vector<std::string> summary_lines(const std::vector<CheckResult>& rows, const std::vector<CheckItem>& items,
                                       const std::vector<SendOnlyItem>& send_only, double seconds);

// The exit code of a run whose composition was read.
int exit_code_of(const std::vector<CheckResult>& rows);

// "  … 10/25": the progress line, written to standard error.
std::string progress_line(std::uint64_t done, std::uint64_t total);

// "Tavrik-KIEM-TRA-RESOLUME-" + `stamp` + ".txt".
std::string report_file_name(const std::string& stamp);
// The UTC date and time as YYYYMMDD-HHMMSS; a time before 1970 counts as 0.
std::string utc_stamp(std::int64_t unix_seconds);

}  // namespace tavrik::rescheck
