// The Resolume check commands over the page server of the running program:
// the check runs as its child against the fake Resolume.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

#include "app/program.h"
#include "json/json.h"
#include "peers/fake_resolume.h"
#include "rescheck/report.h"
#include "support/files.h"
#include "support/json.h"
#include "support/temp_dir.h"

namespace tavrik {
namespace {

using namespace std::chrono_literals;
using test::parse_json;

// The state letter and parent of process `pid`; nothing once it is gone.
std::optional<std::pair<char, pid_t>> proc_state(pid_t pid) {
  const std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 2));
  char state = 0;
  pid_t ppid = 0;
  rest >> state >> ppid;
  return std::pair(state, ppid);
}

// The pid of the check child of `parent`, or -1.
pid_t check_child(pid_t parent) {
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const auto st = proc_state(pid);
    if (st && st->second == parent && test::read_file(e.path() / "cmdline").find("--resolume-check") != std::string::npos)
      return pid;
  }
  return -1;
}

// Whether `pid` ended (gone, or a zombie nobody reaped) within `limit`.
bool ends_within(pid_t pid, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto st = proc_state(pid);
    if (!st || st->first == 'Z') return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
}

// The children of `pid` that have ended but were never reaped.
int zombie_children(pid_t pid) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string stat = test::read_file(e.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == pid && state == 'Z') ++n;
  }
  return n;
}

class CheckCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(home_.path() / "Desktop");
    std::filesystem::create_directories(home_.path() / "tmp");
    p_.start_headless(home_.path() / "data", {{"HOME", home_.path().string()},
                                             {"TMPDIR", (home_.path() / "tmp").string()},
                                             {"TAVRIK_NO_RES_PREFS", "1"},
                                             {"JACK_NO_START_SERVER", "1"}});
    ASSERT_TRUE(p_.wait_ui()) << p_.err;
    const std::string patch = R"({"patch":{"resolume":{"host":"127.0.0.1","restPort":)" +
                              std::to_string(fake_.port()) + R"(,"oscPort":)" + std::to_string(fake_.osc_port()) +
                              R"(,"oscFromTc":false}}})";
    call("set_settings", patch);
  }

  void TearDown() override {
    if (p_.pid > 0) call("res_check_stop");  // no child outlives the test
  }

  // Waits until the fake's values are `want` (the last OSC messages may still be on their way).
  bool fake_values_become(const std::string& want) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (fake_.values_summary() != want && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
    const std::string now = fake_.values_summary();
    if (now == want) return true;
    std::istringstream a(want), b(now);
    for (std::string x, y; std::getline(a, x) && std::getline(b, y);)
      if (x != y) ADD_FAILURE() << "was " << x << ", now " << y;
    return false;
  }

  // The scratch folders of checks left in the temporary folder.
  std::vector<std::string> scratch_left() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(home_.path() / "tmp"))
      if (e.is_directory() && e.path().filename().string().starts_with("tavrik-check-")) out.push_back(e.path());
    return out;
  }

  // Starts a check of everything and waits until it presses.
  pid_t start_long_check() {
    const json::Value started = call("res_check_start", R"({"all":true})");
    EXPECT_TRUE(started.get("ok")->as_bool()) << json::to_text(started);
    const json::Value s = wait_status([](const json::Value& v) { return !v.get("progress")->as_string().empty(); });
    EXPECT_TRUE(s.get("running")->as_bool()) << json::to_text(s);
    return check_child(p_.pid);
  }

  json::Value call(const std::string& cmd, const std::string& body = "{}") {
    const test::HttpResponse r = p_.post(cmd, body);
    EXPECT_EQ(r.status, 200) << cmd << " " << r.body;
    return parse_json(r.body);
  }

  // Polls the status until `done` holds for it, or 120 s pass.
  template <class F>
  json::Value wait_status(F done) {
    const auto end = std::chrono::steady_clock::now() + 120s;
    json::Value s = call("res_check_status");
    while (!done(s) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(200ms);
      s = call("res_check_status");
    }
    return s;
  }

  static bool ended(const json::Value& s) { return s.get("running") && !s.get("running")->as_bool(); }

  test::FakeResolume fake_;
  TempDir home_;
  test::Program p_;
};

TEST_F(CheckCommands, StatusBeforeAnyStart) { EXPECT_EQ(json::to_text(call("res_check_status")), R"({"running":false})"); }

TEST_F(CheckCommands, RunsToTheEndAndReports) {
  test::FakeComposition c;
  c.layers = 1, c.clips = 1, c.columns = 1, c.decks = 1, c.effects_per_layer = 0, c.groups = 0;
  c.effects_bypassed = true;
  fake_.set_composition(test::resolume_composition(c));
  const std::string before = fake_.state_summary();

  const json::Value started = call("res_check_start", R"({"all":null})");
  ASSERT_TRUE(started.get("ok")->as_bool()) << json::to_text(started);
  EXPECT_EQ(started.get("host")->as_string(), "127.0.0.1");
  EXPECT_EQ(started.get("rest")->to_f64(), fake_.port());
  EXPECT_EQ(started.get("osc")->to_f64(), fake_.osc_port());
  const std::filesystem::path report = started.get("report")->as_string();
  EXPECT_EQ(report.parent_path(), home_.path() / "Desktop");
  EXPECT_TRUE(std::regex_match(report.filename().string(), std::regex(R"(Tavrik-KIEM-TRA-RESOLUME-\d{8}-\d{6}\.txt)")))
      << report;
  const std::string stamp = report.filename().string().substr(25, 15);
  EXPECT_TRUE(std::filesystem::exists(home_.path() / "tmp" / ("tavrik-check-" + stamp + ".log")));

  const json::Value again = call("res_check_start");
  EXPECT_EQ(json::to_text(again), R"({"error":"running","ok":false})");

  const json::Value s = wait_status(ended);
  ASSERT_TRUE(ended(s)) << json::to_text(s);
  EXPECT_EQ(s.get("rc")->to_f64(), 0);
  EXPECT_EQ(s.get("report")->as_string(), report.string());
  EXPECT_EQ(s.get("summary")->as_string().rfind("KẾT QUẢ (", 0), 0u) << json::to_text(s);
  EXPECT_NE(s.get("summary")->as_string().find("✘ 0 LỖI · ! 0 lưu ý · – 0 bỏ qua"), std::string::npos);
  EXPECT_EQ(s.get("head")->as_string().rfind("Composition \"Show\": 1 lớp · 1 cột · 0 nhóm", 0), 0u);
  EXPECT_NE(s.get("head")->as_string().find("mỗi LOẠI 1 cái"), std::string::npos);  // no "--all"
  EXPECT_EQ(json::to_text(*s.get("errors")), "[]");
  EXPECT_EQ(s.get("problem")->as_string(), "");
  const std::vector<std::string> keys{"errors", "head",    "problem", "progress", "rc",
                                      "report", "running", "secs",    "summary"};
  std::vector<std::string> got;
  for (const auto& [k, v] : s.as_object()) got.push_back(k);
  EXPECT_EQ(got, keys);
  EXPECT_NE(test::read_file(report).find("CHI TIẾT:"), std::string::npos);
  EXPECT_EQ(fake_.state_summary(), before);
}

TEST_F(CheckCommands, ProgressWhileRunningThenStop) {
  const json::Value started = call("res_check_start", R"({"all":true})");
  ASSERT_TRUE(started.get("ok")->as_bool()) << json::to_text(started);
  const json::Value s = wait_status([](const json::Value& v) { return !v.get("progress")->as_string().empty(); });
  EXPECT_TRUE(s.get("running")->as_bool()) << json::to_text(s);
  EXPECT_TRUE(s.get("rc")->is_null());
  EXPECT_TRUE(std::regex_match(s.get("progress")->as_string(), std::regex(R"(… \d+0/\d+)"))) << json::to_text(s);
  EXPECT_NE(s.get("head")->as_string().find("(tất cả)"), std::string::npos) << json::to_text(s);
  EXPECT_EQ(s.get("summary")->as_string(), "");

  EXPECT_EQ(json::to_text(call("res_check_stop")), R"({"ok":true})");
  const json::Value after = call("res_check_status");
  EXPECT_FALSE(after.get("running")->as_bool()) << json::to_text(after);
  EXPECT_EQ(after.get("rc")->to_f64(), 1);
  EXPECT_EQ(zombie_children(p_.pid), 0);
  // A new run replaces the one that was stopped.
  const json::Value next = call("res_check_start");
  EXPECT_TRUE(next.get("ok")->as_bool()) << json::to_text(next);
}

// A stop lets the child put back what it pressed and remove its scratch folder.
TEST_F(CheckCommands, StopPutsTheCompositionBack) {
  const std::string values = fake_.values_summary(), state = fake_.state_summary();
  ASSERT_GT(start_long_check(), 0);
  ASSERT_FALSE(scratch_left().empty());
  EXPECT_EQ(json::to_text(call("res_check_stop")), R"({"ok":true})");
  const json::Value after = call("res_check_status");
  EXPECT_FALSE(after.get("running")->as_bool()) << json::to_text(after);
  EXPECT_EQ(after.get("rc")->to_f64(), 1);
  EXPECT_TRUE(fake_values_become(values));
  EXPECT_EQ(fake_.state_summary(), state);
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

// A child killed from outside reports the signal, in its code and in words.
TEST_F(CheckCommands, KilledChildGives137) {
  const pid_t child = start_long_check();
  ASSERT_GT(child, 0);
  ::kill(child, SIGKILL);
  const json::Value s = wait_status(ended);
  ASSERT_TRUE(ended(s)) << json::to_text(s);
  EXPECT_EQ(s.get("rc")->to_f64(), 137);
  EXPECT_EQ(s.get("problem")->as_string(), "✘ Kiểm tra bị dừng bởi tín hiệu 9 (SIGKILL)");
}

// The program killed outright: its check stops pressing, puts the
// composition back and ends by itself.
TEST_F(CheckCommands, ChildEndsWithItsParent) {
  const std::string values = fake_.values_summary(), state = fake_.state_summary();
  const pid_t child = start_long_check();
  ASSERT_GT(child, 0);
  p_.kill_now();
  EXPECT_TRUE(ends_within(child, 60s));
  const std::size_t pressed = fake_.received().size();
  EXPECT_TRUE(fake_values_become(values));
  EXPECT_EQ(fake_.state_summary(), state);
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(fake_.received().size(), pressed);  // nothing pressed after its end
}

// What lies at the log's name is never opened for writing, and a log that is
// no plain file never holds up the commands.
TEST_F(CheckCommands, LogPlacesThatAreNoPlainFile) {
  const std::filesystem::path victim = home_.path() / "victim.txt";
  test::write_file(victim, "keep");
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  // Every name of the next few seconds is taken by a link to the victim.
  for (std::int64_t t = now; t < now + 4; ++t)
    std::filesystem::create_symlink(victim, home_.path() / "tmp" / ("tavrik-check-" + rescheck::utc_stamp(t) + ".log"));
  EXPECT_EQ(json::to_text(call("res_check_start")), R"({"error":"log","ok":false})");
  EXPECT_EQ(test::read_file(victim), "keep");
  for (const auto& e : std::filesystem::directory_iterator(home_.path() / "tmp")) std::filesystem::remove(e.path());

  // A FIFO put in place of a running check's log.
  const json::Value started = call("res_check_start", R"({"all":true})");
  ASSERT_TRUE(started.get("ok")->as_bool()) << json::to_text(started);
  std::filesystem::path log;
  for (const auto& e : std::filesystem::directory_iterator(home_.path() / "tmp"))
    if (e.path().extension() == ".log") log = e.path();
  ASSERT_FALSE(log.empty());
  std::filesystem::remove(log);
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  const json::Value s = call("res_check_status");  // answers at once: an empty log
  EXPECT_EQ(s.get("progress")->as_string(), "") << json::to_text(s);
  EXPECT_EQ(json::to_text(call("res_check_stop")), R"({"ok":true})");
}

TEST_F(CheckCommands, NoResolumeEndsWithTheProblem) {
  fake_.stop();
  ASSERT_TRUE(call("res_check_start").get("ok")->as_bool());
  const json::Value s = wait_status(ended);
  ASSERT_TRUE(ended(s)) << json::to_text(s);
  EXPECT_EQ(s.get("rc")->to_f64(), 2);
  EXPECT_EQ(s.get("problem")->as_string().rfind("✘ Không đọc được composition từ http://127.0.0.1:", 0), 0u)
      << json::to_text(s);
  EXPECT_EQ(s.get("summary")->as_string(), "");
}

TEST_F(CheckCommands, AllOfAnotherTypeIsAnArgumentError) {
  const test::HttpResponse r = p_.post("res_check_start", R"({"all":"yes"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(json::to_text(call("res_check_status")), R"({"running":false})");
}

}  // namespace
}  // namespace tavrik
