// The buttons that the driver presses one after another, after the workers:
// each pass pressed like a pad, read back through the parameter it watches.
#include "diag/rescheck_parts.h"
#include "diag/rescheck_stop.h"

namespace tavrik::diag {

namespace {

using rescheck::CheckItem;
using rescheck::CheckMode;
using rescheck::RowStatus;

// Waits in milliseconds. A clip item with a preparing address spends 40 + 200 + 250 + 300 = 790 ms
// of them in each pass, besides the press itself.
constexpr int kClearGapMs = 40;
constexpr int kAfterClearMs = 200;
constexpr int kAfterPrepMs = 250;
constexpr int kAfterPressMs = 300;

void tap_pair(const CheckContext& ctx, const std::string& address, int after_ms) {
  tap_control(ctx, address);
  sleep_ms(after_ms);
}

// Runs one pass in a fixed order: clear, prepare, sample, press, sample while held, wait, sample
// again. `wrong` is only ever raised, so one bad pass marks the whole item.
std::string run_driver_pass(CheckContext& ctx, const CheckItem& item, const Target& target, CheckMode m, double held_expect,
                            double after_expect, bool& wrong) {
  // Clearing the layer first, as a press (1) and a release (0), keeps a clip left connected by the
  // previous pass from hiding the effect of this one.
  if (item.clipConnect) {
    send_check_osc(ctx.host, ctx.osc_port, "/composition/layers/" + std::to_string(item.layer) + "/clear",
                   OscArg{"int", json::Value(1)});
    sleep_ms(kClearGapMs);
    send_check_osc(ctx.host, ctx.osc_port, "/composition/layers/" + std::to_string(item.layer) + "/clear",
                   OscArg{"int", json::Value(0)});
    sleep_ms(kAfterClearMs);
  }
  if (item.prepAddress) tap_pair(ctx, *item.prepAddress, kAfterPrepMs);
  const std::optional<double> before = sample_value(ctx, item);
  const ScheduledPress press = build_check_press(ctx, target, m);
  std::optional<double> held;
  press_like_pad(press, [&] {
    // A trigger pass has no held sample, so `held` stays empty for the judge.
    if (m != CheckMode::Trigger) held = sample_value(ctx, item);
  });
  sleep_ms(kAfterPressMs);
  const std::optional<double> after = sample_value(ctx, item);
  rescheck::DriverPass pass = rescheck::judge_driver_pass(m, before, held, after, held_expect, after_expect);
  wrong = wrong || pass.wrong;
  return pass.text;
}

}  // namespace

void run_driver_item(CheckContext& ctx, std::uint64_t index, const CheckItem& item, const Snapshot& snap,
                     RunShared& shared) {
  double held_expect = item.heldExpect, after_expect = item.afterExpect;
  // For a clip the item's own expectations are replaced: connected (1) while held, and afterwards
  // 0 for a piano clip, 1 for others.
  if (item.clipConnect) {
    held_expect = 1.0;
    after_expect = item.param.piano ? 0.0 : 1.0;
  }
  const Target target = build_check_target(item.address, ctx);
  bool wrong = false;
  std::vector<std::string> passes;
  for (CheckMode m : rescheck::kModes)
    if (!stop_requested()) passes.push_back(run_driver_pass(ctx, item, target, m, held_expect, after_expect, wrong));
  // Runs after a stop as well, before the early return below, so that what the finished passes
  // changed is still put back.
  restore_connected_clips(ctx, snap.clips, item.clipConnect ? std::optional(item.layer) : std::nullopt);
  if (item.address.ends_with("/select")) restore_selection(ctx);
  if (passes.size() < std::size(rescheck::kModes)) return;  // stopped: a run that ends early reports no rows
  shared.finish({index, rescheck::driver_row(item, passes), wrong ? RowStatus::Failed : RowStatus::Passed});
}

}  // namespace tavrik::diag
