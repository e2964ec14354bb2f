// res_check_start, res_check_status and res_check_stop: the Resolume check
// run as a child of this program, its console output followed in a log file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include "commands/table.h"
#include "engine/engine_state.h"
#include "engine/target_messages.h"
#include "host/child.h"
#include "host/paths.h"
#include "json/de.h"
#include "model/file_io.h"
#include "rescheck/check_log.h"
#include "rescheck/report.h"

namespace tavrik::commands {

namespace {

// A stopped check puts the composition back and removes its scratch folder,
// which takes a few seconds; only a child still running after this is killed.
constexpr auto kStopGrace = std::chrono::seconds(8);
// After the kill, a stop waits this long for the child's end to be seen.
constexpr auto kStopWait = std::chrono::seconds(2);
// The log is read whole on every status call; more than a run writes is not read.
constexpr std::uint64_t kMaxLogBytes = 16u << 20;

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

// A regular file only, opened without blocking: a FIFO or device put in the
// log's place reads as an empty log.
std::string read_log(const std::string& path) {
  json::Result<std::vector<std::uint8_t>> bytes = read_input_file(path, kMaxLogBytes);
  if (!bytes) return {};
  std::string s(bytes->begin(), bytes->end());
  return json::valid_utf8(s) ? s : std::string();
}

// A new file of ours: an existing entry (a link, a FIFO, anyone else's file)
// is never opened. Only our own earlier log of the same second, a plain file
// with no other name, is replaced.
int create_log(const std::string& path) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(path.c_str(), kFlags, 0600);
  if (fd >= 0 || errno != EEXIST) return fd;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1)
    return -1;
  if (::unlink(path.c_str()) != 0) return -1;
  return ::open(path.c_str(), kFlags, 0600);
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
  const int out = create_log(log);
  if (out < 0) return start_error("log");
  const int err = ::fcntl(out, F_DUPFD_CLOEXEC, 3);  // without it the child's errors go to ours
  std::vector<std::string> argv{*exe, "--resolume-check", report, "--yes", "--host", osc.host,
                                "--rest", std::to_string(rest), "--osc", std::to_string(osc.port)};
  if (all) argv.push_back("--all");
  Result<std::shared_ptr<host::ChildWatch>> child = host::spawn_watched(argv, out, err);
  ::close(out);
  if (err >= 0) ::close(err);
  if (!child) return start_error(child.error());
  held = CheckRun{std::move(*child), report, log, std::chrono::steady_clock::now()};
  return json::Object{{"host", osc.host}, {"ok", true}, {"osc", osc.port}, {"report", report}, {"rest", rest}};
}

json::Value check_status() {
  std::optional<CheckRun> held;
  {
    std::lock_guard lock(check_state_mutex);
    held = check_state();
  }
  if (!held) return json::Object{{"running", false}};
  const std::optional<int> rc = held->child->exit_code();
  rescheck::CheckLogView view = rescheck::read_check_log(read_log(held->log));
  // A child killed from outside (or crashed) says nothing of it itself.
  if (const std::optional<int> signal = rc ? held->child->end_signal() : std::nullopt; signal && view.problem.empty())
    view.problem = rescheck::ended_by_signal_line(*signal);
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
  std::shared_ptr<host::ChildWatch> child;
  {
    std::lock_guard lock(check_state_mutex);
    if (const std::optional<CheckRun>& held = check_state()) child = held->child;
  }
  // Not under the lock: status calls go on answering while the child ends.
  if (child) child->stop(kStopGrace, kStopWait);
  c.answer().value(json::Object{{"ok", true}});
}

}  // namespace tavrik::commands
