// One control pressed the way a pad presses it, and its value read back.
#include <chrono>
#include <cmath>
#include <cstdio>

#include "diag/rescheck_parts.h"
#include "fire/output.h"
#include "resparam/recognize.h"
#include "text/trim.h"

namespace tavrik::diag {

namespace {

// The hold loop sleeps this long between looks at the clock, so a ramp step, the sample or the
// release can come this much late, or more if the thread wakes late.
constexpr int kPollStepMs = 3;
// A 300 ms hold has room for at most ten steps, due at 0, 33, 66 and so on up to 297 ms.
constexpr int kRampStepMs = 33;

// An argument typed "bool" must hold a JSON bool. Under other types a number is taken as it is and
// a bool becomes 1 or 0; a string or null gives nothing.
std::optional<double> arg_number(const OscArg& a) {
  const json::Value& v = a.value;
  if (a.type == "bool") {
    if (v.is_bool()) return v.as_bool() ? 1.0 : 0.0;
    return std::nullopt;
  }
  if (v.is_number()) return v.to_f64();
  if (v.is_bool()) return v.as_bool() ? 1.0 : 0.0;
  return std::nullopt;
}

}  // namespace

// The target carries the address of the recognized parameter, which need not be spelled like the
// one passed in. That is why expected_value compares addresses without regard to case.
Target build_check_target(const std::string& address, const CheckContext& ctx) {
  const OscRecognition r = classify_osc_address(address, &ctx.model);
  Target t;
  t.id = "check";
  t.kind = "res";
  t.name = r.name;
  t.address = r.param.address;
  t.args = r.args;
  t.upArgs = r.upArgs;
  t.ptype = std::string(param_kind_name(r.param.ptype));
  t.piano = r.param.piano;
  return t;
}

// Wraps the target in a throwaway pad, so the messages come from the same builder that pads use.
// Modes other than Trigger and Piano become Float, with its ends set to 1 and 0. `ctx.engine` is
// dereferenced here and must be set before the first call.
ScheduledPress build_check_press(const CheckContext& ctx, const Target& target, rescheck::CheckMode mode) {
  Pad pad;
  pad.name = "check";
  pad.color = "#ff7a1a";
  pad.enabled = true;
  pad.mode = mode == rescheck::CheckMode::Trigger ? PadMode::Trigger
             : mode == rescheck::CheckMode::Piano ? PadMode::Flash
                                                  : PadMode::Float;
  pad.flashMs = ctx.hold_ms;
  pad.holdBeats = 0.0f;
  pad.floatFrom = 1.0f;
  pad.floatTo = 0.0f;
  pad.targets = {target};
  pad.all = false;
  pad.spread = SpreadMode::Turn;
  pad.spreadBars = 4;
  return build_presses_for_pad(*ctx.engine, pad, target, ctx.settings, ctx.tc, ctx.hold_ms);
}

std::optional<double> expected_value(const std::vector<OscMessage>& msgs, const std::string& address) {
  // Searched from the end, because the last message to an address decides where the control is
  // left: 1 followed by 0 gives 0. A last message without arguments gives nothing; earlier ones
  // are not consulted.
  for (auto it = msgs.rbegin(); it != msgs.rend(); ++it) {
    if (!ascii_iequal(it->address, address)) continue;
    if (it->args.empty()) return std::nullopt;
    return arg_number(it->args.front());
  }
  return std::nullopt;
}

void press_like_pad(const ScheduledPress& press, const std::function<void()>& sample,
                    std::optional<double>* ramp_sent) {
  using Clock = std::chrono::steady_clock;
  const double hold_ms = press.holdMs;
  const double duration_s = std::max(hold_ms / 1000.0, 0.001);
  // The clock starts before the press is sent, so the time spent sending counts as part of the
  // hold.
  const Clock::time_point start = Clock::now();
  for (const OscMessage& m : press.press) send_osc(m);
  bool sampled = false;
  double next_ramp_ms = 0.0;
  for (;;) {
    const double elapsed_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (elapsed_ms >= hold_ms) break;
    // The ramp's step goes before the sample: after a late wake the reading
    // must show where the ramp is now, not where it was.
    if (press.ramp && elapsed_ms >= next_ramp_ms) {
      const float v = ramp_value(press.ramp->from, press.ramp->to, std::min(1.0, elapsed_ms / 1000.0 / duration_s));
      for (const OscMessage& m : press.ramp->msgs) send_osc(ramp_step(m, v));
      // Frozen once the sample is taken, so the caller compares the reading with the value that
      // was out at that moment.
      if (ramp_sent && !sampled) *ramp_sent = v;
      next_ramp_ms += kRampStepMs;
    }
    // `sample` runs on this thread and holds up the loop. With a 300 ms hold it starts at about
    // 150 ms; if it takes 400 ms, the release goes out at about 550.
    if (!sampled && elapsed_ms >= hold_ms / 2) {
      sample();
      sampled = true;
    }
    sleep_ms(kPollStepMs);
  }
  // A hold of zero, or a sleep that overran the second half of the hold, leaves the loop without a
  // sample. It is taken here, still ahead of the release.
  if (!sampled) sample();
  for (const OscMessage& m : press.release) send_osc(m);
}

// Without a value there is nothing known to put back, so nothing is sent. Parameter kinds outside
// the three cases get no message either.
void restore_value(const CheckContext& ctx, const rescheck::CheckItem& item, std::optional<double> value) {
  if (!value) return;
  const std::string& address = item.param.address;
  switch (item.param.ptype) {
    case ParamKind::Bool:
    case ParamKind::Choice:
      send_check_osc(ctx.host, ctx.osc_port, address,
                     OscArg{"int", json::Value(static_cast<std::int64_t>(std::round(*value)))});
      break;
    case ParamKind::Range: send_check_osc(ctx.host, ctx.osc_port, address, OscArg{"float", json::Value(*value)}); break;
    default: break;
  }
}

std::optional<double> sample_value(CheckContext& ctx, const rescheck::CheckItem& item) {
  std::optional<json::Value> node = parse_resolume_params(ctx.http, item.readId);
  if (!node) return std::nullopt;
  const json::Value* vt = node->get("valuetype");
  // A node without a string "valuetype" leaves this empty and is read by the item's own kind at
  // the end.
  const std::string type = vt && vt->is_string() ? vt->as_string() : std::string();
  if (type == "ParamBoolean") return rescheck::param_value_number(*node, rescheck::bool_template());
  // A button's result shown as a state (a clip's or a column's "connected")
  // counts as 1 while connected and 0 otherwise: the expectations are 1 and 0.
  if (type == "ParamState") {
    // The state's number is folded to two values at 3: a 3 gives 1, a 2 gives 0.
    std::optional<double> v = rescheck::param_value_number(*node, rescheck::state_template());
    if (!v) return std::nullopt;
    return *v >= 3 ? 1.0 : 0.0;
  }
  return rescheck::param_value_number(*node, item.param);
}

void write_err_line(const std::string& line) {
  // One mutex for the whole process, so lines from several workers do not mix. Callers pass the
  // line without its newline.
  static std::mutex err_mutex;
  std::lock_guard lock(err_mutex);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace tavrik::diag
