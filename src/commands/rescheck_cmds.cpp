// res_check_start, res_check_status and res_check_stop: the Resolume check
// run as a child of this program, its console output followed in a log file.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>

#include "commands/table.h"
#include "engine/engine_state.h"
#include "engine/target_messages.h"
#include "host/child.h"
#include "host/paths.h"
#include "json/de.h"
#include "rescheck/check_log.h"
#include "rescheck/report.h"

namespace tavrik::commands {

namespace {

// A stop waits this long for the child's end to be seen.
constexpr auto kStopWait = std::chrono::seconds(2);

struct CheckRun {
  std::shared_ptr<host::ChildWatch> child;
  std::string report;
  std::string log;
  std::chrono::steady_clock::time_point started;
};

std::mutex check_state_mutex;
std::optional<CheckRun>& check_state() {
  static auto* run = new std::optional<CheckRun>;
  return *run;
}

bool still_running(const CheckRun& run) { return !run.child->exit_code(); }

json::Value start_error(std::string error) { return json::Object{{"error", std::move(error)}, {"ok", false}}; }

std::string read_log(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  std::string s = std::move(text).str();
  return json::valid_utf8(s) ? s : std::string();
}

json::Value start_check(bool all) {
  std::lock_guard lock(check_state_mutex);
  std::optional<CheckRun>& held = check_state();
  if (held && still_running(*held)) return start_error("running");
  EngineState& e = engine();
  const Settings settings = e.settings.copy();
  const TcState tc = e.tc.copy();
  const OscEndpoint osc = resolume_osc_endpoint(settings, tc.outs);
  const std::uint16_t rest = resolume_web_port(settings.resolume.host, settings.resolume.restPort);
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string stamp = rescheck::utc_stamp(now);
  const std::string report = (host::desktop_dir() / rescheck::report_file_name(stamp)).string();
  const std::string log = (host::temp_dir() / ("tavrik-check-" + stamp + ".log")).string();
  const std::optional<std::string> exe = host::self_exe_path();
  if (!exe) return start_error("exe");
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return start_error("log");
  const int err = ::fcntl(out, F_DUPFD_CLOEXEC, 3);  // without it the child's errors go to ours
  std::vector<std::string> argv{*exe, "--resolume-check", report, "--yes", "--host", osc.host,
                                "--rest", std::to_string(rest), "--osc", std::to_string(osc.port)};
  if (all) argv.push_back("--all");
  std::string why;
  std::shared_ptr<host::ChildWatch> child = host::spawn_watched(argv, out, err, &why);
  ::close(out);
  if (err >= 0) ::close(err);
  if (!child) return start_error(why);
  held = CheckRun{std::move(child), report, log, std::chrono::steady_clock::now()};
  return json::Object{{"host", osc.host}, {"ok", true}, {"osc", osc.port}, {"report", report}, {"rest", rest}};
}

json::Value check_status() {
  std::lock_guard lock(check_state_mutex);
  const std::optional<CheckRun>& held = check_state();
  if (!held) return json::Object{{"running", false}};
  const std::optional<int> rc = held->child->exit_code();
  const rescheck::CheckLogView view = rescheck::read_check_log(read_log(held->log));
  json::Array errors;
  for (const std::string& e : view.errors) errors.push_back(e);
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - held->started);
  return json::Object{{"errors", std::move(errors)},
                      {"head", view.head},
                      {"problem", view.problem},
                      {"progress", view.progress},
                      {"rc", rc ? json::Value(*rc) : json::Value(nullptr)},
                      {"report", held->report},
                      {"running", !rc},
                      {"secs", secs.count() < 0 ? 0 : secs.count()},
                      {"summary", view.summary}};
}

}  // namespace

void cmd_res_check_start(Cmd& c) {
  const bool all = c.opt_bool("all").value_or(false);
  c.answer().value(start_check(all));
}

void cmd_res_check_status(Cmd& c) { c.answer().value(check_status()); }

void cmd_res_check_stop(Cmd& c) {
  std::lock_guard lock(check_state_mutex);
  if (const std::optional<CheckRun>& held = check_state()) held->child->stop(kStopWait);
  c.answer().value(json::Object{{"ok", true}});
}

}  // namespace tavrik::commands
