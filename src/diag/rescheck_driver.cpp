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
#include "diag/rescheck_stop.h"
#include "engine/engine_state.h"
#include "fire/osc_out.h"
#include "host/file_write.h"
#include "host/paths.h"
#include "rescheck/options.h"
#include "rescheck/report.h"
#include "resolume/composition_read.h"
#include "resolume/prefs.h"
#include "resolume/shortcuts.h"
#include "text/trim.h"

namespace tavrik::diag {

namespace {

using rescheck::CheckMode;

constexpr int kSendOnlyGapMs = 30;
constexpr int kStoppedExitCode = 1;
constexpr std::string_view kStoppedLine = "[Tavrik] check stopped; the composition is put back";
// How long a host name may take to resolve before the first press.
constexpr auto kResolveWait = std::chrono::seconds(3);

// OSC to a name that is not resolved yet is dropped; the first presses of a
// run must not be lost to the lookup.
void wait_for_osc_host(const std::string& host, std::uint16_t port) {
  const auto end = std::chrono::steady_clock::now() + kResolveWait;
  while (!resolve_target_addr(host, port) && std::chrono::steady_clock::now() < end) sleep_ms(20);
}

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
  return host::desktop_dir() / rescheck::report_file_name(std::to_string(now < 0 ? 0 : now));
}

void run_workers(CheckContext& ctx, const WorkerQueue& queue, RunShared& shared, unsigned wanted) {
  const std::size_t n = std::max<std::size_t>(1, std::min<std::size_t>(wanted, queue.size()));
  std::vector<std::thread> threads;
  try {
    for (std::size_t i = 0; i < n; ++i) threads.emplace_back([&] { rescheck_worker(ctx, queue, shared); });
  } catch (const std::system_error& e) {
    // The workers share one queue, so fewer of them only take longer; with none, this thread does the work.
    write_err_line("[Tavrik] check: " + std::to_string(threads.size()) + " of " + std::to_string(n) +
                   " workers started: " + e.what());
    if (threads.empty()) rescheck_worker(ctx, queue, shared);
  }
  for (std::thread& t : threads) t.join();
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

struct RunOutcome {
  std::vector<rescheck::CheckResult> rows;  // in item order
  double seconds = 0.0;
  bool stopped = false;  // ended early on request; the composition is put back all the same
};

// The run proper: snapshot, the workers, the driver's buttons, the send-only
// buttons and the restore.
RunOutcome press_controls(CheckContext& ctx, const rescheck::CheckControls& controls, unsigned workers) {
  wait_for_osc_host(ctx.http.host, ctx.osc_port);
  const Snapshot snap = take_snapshot(ctx);
  const auto started = std::chrono::steady_clock::now();
  RunShared shared;
  shared.total = controls.items.size();
  run_workers(ctx, worker_queue(controls.items), shared, workers);
  save_selection(selection_states(ctx));
  for (std::size_t i = 0; i < controls.items.size() && !stop_requested(); ++i)
    if (controls.items[i].runClass != rescheck::RunClass::Worker) run_driver_item(ctx, i, controls.items[i], snap, shared);
  for (const rescheck::SendOnlyItem& s : controls.send_only) {
    if (stop_requested()) break;
    press_like_pad(build_check_press(ctx, build_check_target(s.address, ctx), CheckMode::Trigger), [] {});
    sleep_ms(kSendOnlyGapMs);
  }
  restore_composition(ctx, snap);
  RunOutcome out;
  out.stopped = stop_requested();
  out.rows = std::move(shared.rows);
  std::sort(out.rows.begin(), out.rows.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return out;
}

// The model within the program's bounds; the document is let go of on return.
json::Result<CompositionModel> read_check_composition(const CheckHttp& probe) {
  json::Result<json::Value> doc = resolume_composition_get(probe);
  if (!doc) return json::Result<CompositionModel>::failure(doc.error());
  return resolume::read_composition_model(*doc);
}

}  // namespace

int run_resolume_check(const std::vector<std::string>& args) {
  const pid_t parent = ::getppid();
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
  json::Result<CompositionModel> read = read_check_composition(probe);
  if (!read) {
    report.line(rescheck::composition_failure_line(o.host, rest, read.error()));
    report.write_to(path);
    return 2;
  }
  CompositionModel model = std::move(*read);
  if (product) report.line(rescheck::product_line(*product, o.host, rest, osc));

  const rescheck::CheckControls controls = rescheck::choose_check_controls(model, o.all, o.only);
  report.lines(rescheck::announcement_lines(model, controls, o.all, o.hold_ms));
  if (!o.yes) {
    report.line(rescheck::kConfirmLine);
    std::string answer;
    std::getline(std::cin, answer);  // any line, or the end of input, starts the run
  }

  // From here on a stop request (or the parent's end) lets the run put back
  // what it changed and remove its scratch folder before it ends.
  watch_for_stop(parent);
  if (stop_requested()) return kStoppedExitCode;
  std::error_code ec;
  const std::filesystem::path scratch = host::temp_dir() / ("tavrik-check-" + std::to_string(::getpid()));
  std::filesystem::create_directories(scratch, ec);
  std::unique_ptr<CheckContext> ctx = make_context(o, std::move(model), rest, osc, scratch);

  const RunOutcome run = press_controls(*ctx, controls, o.workers);
  std::filesystem::remove_all(scratch, ec);
  if (run.stopped) {
    write_err_line(std::string(kStoppedLine));
    return kStoppedExitCode;
  }
  report.lines(rescheck::summary_lines(run.rows, controls.items, controls.send_only, run.seconds));
  report.write_to(path);
  return rescheck::exit_code_of(run.rows);
}

}  // namespace tavrik::diag
