/*
 * Compares the values read back from Resolume with the ones expected and words the result. A
 * worker's control goes through judge_worker_mode once per mode, and its pieces are joined by
 * worker_row; a button goes through judge_driver_pass and driver_row in the same way. The two
 * differ in what they expect: a worker's control must follow the values that were sent and usually
 * return to where it began, while a button must show fixed held and after values. Nothing here
 * keeps state between calls.
 */
#include "rescheck/judge.h"

#include <algorithm>
#include <cmath>

#include "rescheck/values.h"
#include "resparam/recognize.h"

namespace tavrik::rescheck {

namespace {

// A ramp's sample must lie this far inside its ends to show that it moved.
constexpr double kRampMargin = 0.03;

constexpr std::string_view kBypassNote =
    " (hiệu ứng đang BẬT trong Resolume: thả = tắt — như phím \"giữ\" của Resolume)";

// A missing value on either side is never near, so a reading that failed counts as a mismatch
// rather than as a pass.
bool near(std::optional<double> a, std::optional<double> b, double tol) {
  return a && b && std::abs(*a - *b) <= tol;
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string_view pass_mark(RowStatus s) { return s == RowStatus::Failed ? "✘" : s == RowStatus::Noted ? "!" : "✔"; }

}  // namespace

std::string_view mode_name(CheckMode m) {
  switch (m) {
    case CheckMode::Trigger: return "Trigger";
    case CheckMode::Piano: return "Piano";
    case CheckMode::Float: return "Float";
  }
  return "";
}

std::string_view status_mark(RowStatus s) {
  switch (s) {
    case RowStatus::Passed: return "✔";
    case RowStatus::Noted: return "!";
    case RowStatus::Failed: return "✘";
    case RowStatus::Skipped: return "–";
  }
  return "";
}

std::string_view kind_label(ParamKind k) {
  switch (k) {
    case ParamKind::Event: return "nút";
    case ParamKind::Bool: return "bật/tắt";
    case ParamKind::Range: return "fader";
    case ParamKind::Choice: return "lựa chọn";
    case ParamKind::Color: return "màu";
    case ParamKind::Text: return "chữ";
    case ParamKind::State: return "trạng thái";
    case ParamKind::Unknown: return "?";
  }
  return "?";
}

// Goes by case and not by the larger number, because Skipped has the highest value without being
// worse than Failed. Skipped is treated like Passed here.
RowStatus worse(RowStatus a, RowStatus b) {
  if (a == RowStatus::Failed || b == RowStatus::Failed) return RowStatus::Failed;
  if (a == RowStatus::Noted || b == RowStatus::Noted) return RowStatus::Noted;
  return RowStatus::Passed;
}

ModeVerdict judge_worker_mode(CheckMode m, const ParamInfo& param, const ModeReadings& r) {
  const double tol = check_tolerance(param.ptype);
  const bool ramped = m == CheckMode::Float && r.ramp;
  // A press with no release value of its own is expected to stay at the value it set going down.
  const std::optional<double> up = r.up ? r.up : r.down;
  std::string detail;
  bool failed = false, noted = false;
  if (m != CheckMode::Trigger) {
    bool hold_ok = true;
    if (ramped) {
      // A ramp from 1 to 0 gives the open band 0.03 to 0.97. With 0.50 sent, a held reading of
      // 0.46 passes, since the value may move between sending and reading; with 0.01 sent, the
      // reading must match 0.01 within the tolerance. On a ramp spanning less than 0.06 the band
      // is empty, so every sent value counts as late.
      const double lo = std::min(r.ramp->from, r.ramp->to) + kRampMargin;
      const double hi = std::max(r.ramp->from, r.ramp->to) - kRampMargin;
      // A reading that a busy machine asked for only at the ramp's end shows
      // the value sent then; one asked for inside the ramp shows that it moved.
      const bool late = r.rampSent && !(*r.rampSent > lo && *r.rampSent < hi);
      hold_ok = late ? near(r.held, r.rampSent, tol) : r.held && *r.held > lo && *r.held < hi;
    } else if (r.down) {
      // With neither a ramp nor a down value there is nothing to compare the hold with, and
      // hold_ok stays true.
      hold_ok = near(r.held, r.down, tol);
    }
    if (!hold_ok) {
      detail += " (giữ: Resolume " + number_text(r.held) + " ≠ Tavrik " + number_text(ramped ? r.rampSent : r.down) + ")";
      failed = true;
    }
  }
  if ((r.down || up) && !near(r.after, up, tol)) {
    detail += " (thả: Resolume " + number_text(r.after) + " ≠ Tavrik " + number_text(up) + ")";
    failed = true;
  }
  const bool choice_trigger = param.ptype == ParamKind::Choice && m == CheckMode::Trigger;
  // Matching the sent value is not enough: the control must also be back where it was. With before
  // 0, down 1, no up and after 1, the check above passes and this one finds the control stuck. A
  // triggered choice and a ramp are exempt, and an earlier failure skips this so that the row does
  // not complain twice. An effect's bypass left at 1 gets a note instead of a failure.
  if (!failed && !choice_trigger && !ramped && !near(r.after, r.before, tol)) {
    if (is_effect_bypass_address(param.address) && near(r.after, 1.0, kPassTolerance)) {
      detail += kBypassNote;
      noted = true;
    } else {
      detail += " (sau khi thả còn " + number_text(r.after) + " — trước là " + number_text(r.before) + ": ĐỨNG)";
      failed = true;
    }
  }
  ModeVerdict v;
  v.status = failed ? RowStatus::Failed : noted ? RowStatus::Noted : RowStatus::Passed;
  const std::string name(mode_name(m));
  const std::string mark(pass_mark(v.status));
  if (m == CheckMode::Trigger)
    v.piece = name + ": → " + number_text(r.after) + mark + detail;
  else
    v.piece = name + ": giữ " + number_text(r.held) + " thả " + number_text(r.after) + mark + detail;
  return v;
}

std::string worker_row(const ParamInfo& param, std::optional<double> before, const std::vector<std::string>& pieces) {
  std::string extra;
  // A range shows its limits only when both are known; the unit is added only along with them.
  if (param.ptype == ParamKind::Choice) {
    extra = " " + std::to_string(param.options.size()) + " lựa chọn";
  } else if (param.ptype == ParamKind::Range && param.min && param.max) {
    extra = " " + number_text(param.min) + " … " + number_text(param.max);
    if (!param.unit.empty()) extra += " " + param.unit;
  }
  return "[" + std::string(kind_label(param.ptype)) + extra + "] trước " + number_text(before) + " · " +
         joined(pieces, " · ");
}

std::string moving_row(std::optional<double> before, std::optional<double> again) {
  return "tự chạy trong Resolume (" + number_text(before) + " → " + number_text(again) + "): chỉ gửi, không so";
}

// The value before the press is printed but takes no part in the verdict. For a layer clear, with
// 0 expected twice, a held 1 and an after 0 fail Piano and Float but pass Trigger, which ignores
// the hold.
DriverPass judge_driver_pass(CheckMode m, std::optional<double> before, std::optional<double> held,
                             std::optional<double> after, double held_expect, double after_expect) {
  std::string notes;
  bool wrong = false;
  if (m != CheckMode::Trigger && !near(held, held_expect, kPassTolerance)) {
    notes += " (giữ: " + number_text(held) + " — phải là " + number_text(held_expect) + ")";
    wrong = true;
  }
  if (!near(after, after_expect, kPassTolerance)) {
    notes += " (thả: " + number_text(after) + " — phải là " + number_text(after_expect) + ")";
    wrong = true;
  }
  const std::string values =
      m == CheckMode::Trigger ? number_text(after) : number_text(held) + "→" + number_text(after);
  return DriverPass{std::string(mode_name(m)) + ": " + number_text(before) + "→" + values + (wrong ? "✘" : "✔") + notes,
                    wrong};
}

std::string driver_row(const CheckItem& item, const std::vector<std::string>& passes) {
  std::string style;
  // Piano is tested before toggle, as in kind_key, so the row and the kind name the same style.
  if (item.clipConnect) style = item.param.piano ? " Piano" : item.param.toggle ? " Toggle" : " Normal";
  return "[nút" + style + "] " + joined(passes, " · ");
}

}  // namespace tavrik::rescheck
