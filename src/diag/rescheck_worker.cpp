// The worker threads of the check: each takes the next readable control,
// presses it in every pad mode, judges what Resolume shows and puts it back.
#include <cmath>

#include "diag/rescheck_parts.h"
#include "diag/rescheck_stop.h"
#include "rescheck/report.h"

namespace tavrik::diag {

namespace {

using rescheck::CheckItem;
using rescheck::CheckMode;
using rescheck::RowStatus;

// Time between the two readings that show whether a control is moving by itself.
constexpr int kStableGapMs = 120;
// Time between the release and the reading that shows where the press left the control.
constexpr int kAfterReleaseMs = 260;
constexpr int kAfterRestoreMs = 60;
constexpr int kSecondRestoreMs = 200;

// Reads by the item's own kind, without the special treatment of booleans and states in
// sample_value.
std::optional<double> read_value(CheckContext& ctx, const CheckItem& item) {
  std::optional<json::Value> node = parse_resolume_params(ctx.http, item.readId);
  if (!node) return std::nullopt;
  return rescheck::param_value_number(*node, item.param);
}

// A missing reading counts as different, so a failed read makes check_item skip the control and
// press_mode send its restore again. A gap equal to `tol` does not count.
bool differs(std::optional<double> a, std::optional<double> b, double tol) { return !a || !b || std::abs(*a - *b) > tol; }

rescheck::ModeVerdict press_mode(CheckContext& ctx, const CheckItem& item, const Target& target, CheckMode m,
                                 std::optional<double> before) {
  const ScheduledPress press = build_check_press(ctx, target, m);
  rescheck::ModeReadings r;
  r.before = before;
  if (press.ramp) r.ramp = rescheck::RampSpan{press.ramp->from, press.ramp->to};
  const bool ramped = m == CheckMode::Float && press.ramp;
  // A ramp has no single value to expect while held, so `down` stays unset and the span and the
  // last value sent stand in for it.
  if (!ramped) r.down = expected_value(press.press, item.param.address);
  r.up = expected_value(press.release, item.param.address);
  press_like_pad(
      press, [&] {
        // Runs in the middle of the hold, before the release. A Trigger press leaves `held` unset.
        if (m != CheckMode::Trigger) r.held = read_value(ctx, item);
      },
      &r.rampSent);
  sleep_ms(kAfterReleaseMs);
  // Must come before restore_value, which would overwrite the result of the press.
  r.after = read_value(ctx, item);
  rescheck::ModeVerdict v = rescheck::judge_worker_mode(m, item.param, r);
  const double tol = rescheck::check_tolerance(item.param.ptype);
  restore_value(ctx, item, before);
  sleep_ms(kAfterRestoreMs);
  // Sent a second time if the first did not take or could not be read back. The second is not read
  // back.
  if (differs(read_value(ctx, item), before, tol)) {
    sleep_ms(kSecondRestoreMs);
    restore_value(ctx, item, before);
  }
  return v;
}

// Presses a control only if it can be read and holds still, since `before` is both the yardstick
// for the verdicts and the value put back after each mode.
rescheck::CheckResult check_item(CheckContext& ctx, std::uint64_t index, const CheckItem& item) {
  const std::optional<double> before = read_value(ctx, item);
  if (!before) return {index, std::string(rescheck::kUnreadableRow), RowStatus::Skipped};
  sleep_ms(kStableGapMs);
  const std::optional<double> again = read_value(ctx, item);
  // Half the tolerance used for restores: were that 0.02, readings of 0.500 and 0.515 would
  // already count as moving.
  if (differs(again, before, rescheck::check_tolerance(item.param.ptype) / 2))
    return {index, rescheck::moving_row(before, again), RowStatus::Skipped};
  const Target target = build_check_target(item.address, ctx);
  RowStatus status = RowStatus::Passed;
  std::vector<std::string> pieces;
  for (CheckMode m : rescheck::kModes) {
    if (stop_requested()) break;  // each mode puts its value back before the next
    rescheck::ModeVerdict v = press_mode(ctx, item, target, m, before);
    status = rescheck::worse(status, v.status);
    pieces.push_back(std::move(v.piece));
  }
  // Fewer pieces than modes means that a stop cut the loop short, so no verdict is given on the
  // partial result.
  if (pieces.size() < std::size(rescheck::kModes)) return {index, std::string(), RowStatus::Skipped};  // stopped
  return {index, rescheck::worker_row(item.param, before, pieces), status};
}

}  // namespace

void RunShared::finish(rescheck::CheckResult row) {
  // fetch_add returns the count before this item, hence the + 1. Every call gets its own number,
  // so each tenth is reported by exactly one thread. The line is written before rows_mutex is
  // taken, so slow output does not hold up other workers' rows.
  const std::uint64_t n = done.fetch_add(1) + 1;
  if (n % 10 == 0) write_err_line(rescheck::progress_line(n, total));
  std::lock_guard lock(rows_mutex);
  rows.push_back(std::move(row));
}

WorkerQueue worker_queue(const std::vector<CheckItem>& items) {
  WorkerQueue q;
  // Keeps each item's position in the full list: with workers' items at 0 and 2, the queue holds 0
  // and 2, not 0 and 1.
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i].runClass == rescheck::RunClass::Worker) q.emplace_back(i, items[i]);
  return q;
}

void rescheck_worker(CheckContext& ctx, const WorkerQueue& queue, RunShared& shared) {
  // A worker that fails leaves no row for its control; the others go on.
  try {
    while (!stop_requested()) {
      // Claims one slot for this thread alone. A worker that finds the queue used up still raises
      // the counter, so `next` can end above the queue's size.
      const std::uint64_t at = shared.next.fetch_add(1);
      if (at >= queue.size()) return;
      const auto& [index, item] = queue[at];
      shared.finish(check_item(ctx, index, item));
    }
  } catch (const std::exception& e) {
    write_err_line(std::string("[Tavrik] a check worker stopped: ") + e.what());
  }
}

}  // namespace tavrik::diag
