#pragma once
// The verdicts of the Resolume check: how one press of a control is judged
// from the values read back, and the Vietnamese texts of its result row.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/page_values.h"
#include "rescheck/controls.h"

namespace tavrik::rescheck {

// The three ways a pad presses, in the order they are tried.
enum class CheckMode : std::uint8_t { Trigger, Piano, Float };
inline constexpr CheckMode kModes[] = {CheckMode::Trigger, CheckMode::Piano, CheckMode::Float};
std::string_view mode_name(CheckMode m);

// Row status: 0 every mode passed, 1 passed with a note, 2 a mode failed, 3 not compared.
enum class RowStatus : std::uint8_t { Passed = 0, Noted = 1, Failed = 2, Skipped = 3 };
std::string_view status_mark(RowStatus s);  // "✔", "!", "✘", "–"

struct CheckResult {
  std::uint64_t index = 0;
  std::string text;
  RowStatus status = RowStatus::Passed;
};

// A float press's ramp, in 0..1.
struct RampSpan {
  double from = 0.0;
  double to = 0.0;
};

// What one press of a worker's control did. `down` and `up` are the values the
// press and its release set, `held` the value read halfway through the hold.
struct ModeReadings {
  std::optional<double> before, held, after, down, up;
  std::optional<RampSpan> ramp;
  // The ramp's value sent just before the held reading was asked for.
  std::optional<double> rampSent;
};

struct ModeVerdict {
  std::string piece;  // this mode's part of the row
  RowStatus status = RowStatus::Passed;  // Passed, Noted or Failed
};

ModeVerdict judge_worker_mode(CheckMode m, const ParamInfo& param, const ModeReadings& r);
// The status of a row after a mode: a failure is never undone by a later note.
RowStatus worse(RowStatus a, RowStatus b);

// "[fader 0 … 1] trước 0.250 · …": the row of a worker's control.
std::string worker_row(const ParamInfo& param, std::optional<double> before, const std::vector<std::string>& pieces);
inline constexpr std::string_view kUnreadableRow = "không đọc được giá trị từ Resolume";
// A control whose value moved between the two readings before any press.
std::string moving_row(std::optional<double> before, std::optional<double> again);

// One pass of a button run by the driver.
struct DriverPass {
  std::string text;
  bool wrong = false;
};
DriverPass judge_driver_pass(CheckMode m, std::optional<double> before, std::optional<double> held,
                             std::optional<double> after, double held_expect, double after_expect);
// "[nút Piano] Trigger: …" for a clip connect, "[nút] …" for the others.
std::string driver_row(const CheckItem& item, const std::vector<std::string>& passes);

std::string_view kind_label(ParamKind k);

}  // namespace tavrik::rescheck
