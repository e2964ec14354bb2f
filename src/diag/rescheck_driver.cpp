// The Resolume check's driver: options, Resolume's answers, the choice of
// controls, the worker phase, the buttons pressed one after another, the
// restore of the composition and the report.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <thread>

#include "diag/rescheck.h"
#include "diag/rescheck_parts.h"
#include "engine/engine_state.h"
#include "engine/file_write.h"
#include "host/paths.h"
#include "rescheck/options.h"
#include "rescheck/report.h"
#include "resolume/prefs.h"
#include "resolume/shortcuts.h"
#include "resparam/composition.h"
#include "text/trim.h"

namespace tavrik::diag {

namespace {

using rescheck::CheckItem;
using rescheck::CheckMode;
using rescheck::RowStatus;

constexpr int kClearGapMs = 40;
constexpr int kAfterClearMs = 200;
constexpr int kAfterPrepMs = 250;
constexpr int kAfterPressMs = 300;
constexpr int kSendOnlyGapMs = 30;
constexpr int kDeckSettleMs = 600;
constexpr std::string_view kTempoAddress = "/composition/tempocontroller/tempo";

// Lines go to standard output and into the report, in the same order.
class Report {
 public:
  void line(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    buffer_ += text;
    buffer_ += '\n';
  }
  void lines(const std::vector<std::string>& texts) {
    for (const std::string& t : texts) line(t);
  }
  void write_to(const std::filesystem::path& path) const {
    if (auto err = write_file_atomic(path, buffer_)) {
      std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), err->c_str());
      return;
    }
    std::printf("\nBáo cáo: %s\n", path.c_str());
    std::fflush(stdout);
  }

 private:
  std::string buffer_;
};

std::filesystem::path report_path(const rescheck::CheckOptions& o) {
  if (o.report_path) return *o.report_path;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  return host::desktop_dir() / ("Tavrik-KIEM-TRA-RESOLUME-" + std::to_string(now < 0 ? 0 : now) + ".txt");
}

// What the composition looked like before the run, to put back afterwards.
struct Snapshot {
  ConnectedClips clips;
  std::optional<std::string> deck_select;
  std::optional<double> tempo;  // 0..1 of its range
};

Snapshot take_snapshot(CheckContext& ctx) {
  Snapshot s;
  s.clips = connected_clips(ctx);
  json::Result<rescheck::SharedParamNodes> got = composition_url(ctx.http);
  const rescheck::ParamNodes empty;
  const rescheck::ParamNodes& index = got ? **got : empty;
  const auto node_of = [&](const std::optional<std::int64_t>& id) -> const json::Value* {
    if (!id || *id < 0) return nullptr;
    auto it = index.find(static_cast<std::uint64_t>(*id));
    return it == index.end() ? nullptr : &it->second;
  };
  for (const std::string& address : ctx.model.addresses) {
    if (!address.starts_with("/composition/decks/") || !address.ends_with("/select")) continue;
    const json::Value* node = node_of(ctx.model.params.at(address).watch);
    auto v = node ? rescheck::param_value_number(*node, rescheck::bool_template()) : std::nullopt;
    if (v && *v == 1.0) {
      s.deck_select = address;
      break;
    }
  }
  if (auto it = ctx.model.params.find(std::string(kTempoAddress)); it != ctx.model.params.end())
    if (const json::Value* node = node_of(it->second.id)) s.tempo = rescheck::param_value_number(*node, it->second);
  return s;
}

void tap_pair(const CheckContext& ctx, const std::string& address, int after_ms) {
  tap_control(ctx, address);
  sleep_ms(after_ms);
}

std::string run_driver_pass(CheckContext& ctx, const CheckItem& item, const Target& target, CheckMode m, double held_expect,
                            double after_expect, bool& wrong) {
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
    if (m != CheckMode::Trigger) held = sample_value(ctx, item);
  });
  sleep_ms(kAfterPressMs);
  const std::optional<double> after = sample_value(ctx, item);
  rescheck::DriverPass pass = rescheck::judge_driver_pass(m, before, held, after, held_expect, after_expect);
  wrong = wrong || pass.wrong;
  return pass.text;
}

void run_driver_item(CheckContext& ctx, std::uint64_t index, const CheckItem& item, const Snapshot& snap,
                     RunShared& shared) {
  double held_expect = item.heldExpect, after_expect = item.afterExpect;
  if (item.clipConnect) {
    held_expect = 1.0;
    after_expect = item.param.piano ? 0.0 : 1.0;
  }
  const Target target = build_check_target(item.address, ctx);
  bool wrong = false;
  std::vector<std::string> passes;
  for (CheckMode m : rescheck::kModes)
    passes.push_back(run_driver_pass(ctx, item, target, m, held_expect, after_expect, wrong));
  restore_connected_clips(ctx, snap.clips, item.clipConnect ? std::optional(item.layer) : std::nullopt);
  if (item.address.ends_with("/select")) restore_selection(ctx);
  shared.finish({index, rescheck::driver_row(item, passes), wrong ? RowStatus::Failed : RowStatus::Passed});
}

void run_workers(CheckContext& ctx, const WorkerQueue& queue, RunShared& shared, unsigned wanted) {
  const std::size_t n = std::max<std::size_t>(1, std::min<std::size_t>(wanted, queue.size()));
  std::vector<std::thread> threads;
  try {
    for (std::size_t i = 0; i < n; ++i) threads.emplace_back([&] { rescheck_worker(ctx, queue, shared); });
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    std::fflush(stderr);
    _exit(101);
  }
  for (std::thread& t : threads) t.join();
}

void restore_composition(CheckContext& ctx, const Snapshot& snap) {
  if (snap.deck_select) tap_pair(ctx, *snap.deck_select, kDeckSettleMs);
  if (snap.tempo)
    send_check_osc(ctx.host, ctx.osc_port, std::string(kTempoAddress), OscArg{"float", json::Value(*snap.tempo)});
  restore_connected_clips(ctx, snap.clips, std::nullopt);
  restore_selection(ctx);
}

std::unique_ptr<CheckContext> make_context(const rescheck::CheckOptions& o, CompositionModel model,
                                           std::uint16_t rest, std::uint16_t osc,
                                           const std::filesystem::path& scratch) {
  auto ctx = std::make_unique<CheckContext>();
  ctx->http.host = std::string(trim_unicode(o.host));
  ctx->http.port = rest;
  ctx->settings = default_settings();
  ctx->settings.resolume.host = o.host;
  ctx->settings.resolume.restPort = rest;
  ctx->settings.resolume.oscPort = osc;
  ctx->settings.resolume.oscFromTc = false;
  ctx->settings.midiOut = false;
  ctx->engine = std::make_unique<EngineState>(scratch, ctx->settings);
  ctx->engine->composition.set(model);
  ctx->model = std::move(model);
  ctx->host = o.host;
  ctx->hold_ms = o.hold_ms;
  ctx->osc_port = osc;
  return ctx;
}

}  // namespace

int run_resolume_check(const std::vector<std::string>& args) {
  const rescheck::CheckOptions o = rescheck::parse_check_options(args);
  const std::filesystem::path path = report_path(o);
  const ResolumePrefs prefs = resolume::read_resolume_prefs();
  resolume::scan_shortcut_presets();
  const std::uint16_t rest = o.rest ? *o.rest
                             : prefs.web && prefs.web->port ? prefs.web->port
                                                            : rescheck::kDefaultRestPort;
  const std::uint16_t osc = o.osc ? *o.osc
                            : prefs.oscIn && prefs.oscIn->port ? prefs.oscIn->port
                                                               : rescheck::kDefaultOscPort;
  Report report;
  report.lines(rescheck::header_lines(prefs));

  CheckHttp probe;
  probe.host = std::string(trim_unicode(o.host));
  probe.port = rest;
  json::Result<json::Value> product = resolume_http_get(probe, "/api/v1/product");
  json::Result<json::Value> doc = resolume_http_get(probe, "/api/v1/composition");
  if (!doc) {
    report.line(rescheck::composition_failure_line(o.host, rest, doc.error()));
    report.write_to(path);
    return 2;
  }
  CompositionModel model = parse_composition(*doc);
  if (product) report.line(rescheck::product_line(*product, o.host, rest, osc));

  const rescheck::CheckControls controls = rescheck::choose_check_controls(model, o.all, o.only);
  report.lines(rescheck::announcement_lines(model, controls, o.all, o.hold_ms));
  if (!o.yes) {
    report.line(rescheck::kConfirmLine);
    std::string answer;
    std::getline(std::cin, answer);  // any line, or the end of input, starts the run
  }

  std::error_code ec;
  const std::filesystem::path scratch = host::temp_dir() / ("tavrik-check-" + std::to_string(::getpid()));
  std::filesystem::create_directories(scratch, ec);
  std::unique_ptr<CheckContext> ctx = make_context(o, std::move(model), rest, osc, scratch);

  const Snapshot snap = take_snapshot(*ctx);
  const auto started = std::chrono::steady_clock::now();
  RunShared shared;
  shared.total = controls.items.size();
  run_workers(*ctx, worker_queue(controls.items), shared, o.workers);
  save_selection(selection_states(*ctx));
  for (std::size_t i = 0; i < controls.items.size(); ++i)
    if (controls.items[i].runClass != rescheck::RunClass::Worker) run_driver_item(*ctx, i, controls.items[i], snap, shared);
  for (const rescheck::SendOnlyItem& s : controls.send_only) {
    press_like_pad(build_check_press(*ctx, build_check_target(s.address, *ctx), CheckMode::Trigger), [] {});
    sleep_ms(kSendOnlyGapMs);
  }
  restore_composition(*ctx, snap);
  std::filesystem::remove_all(scratch, ec);

  std::vector<rescheck::CheckResult> rows = std::move(shared.rows);
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  report.lines(rescheck::summary_lines(rows, controls.items, controls.send_only, seconds));
  report.write_to(path);
  return rescheck::exit_code_of(rows);
}

}  // namespace tavrik::diag
