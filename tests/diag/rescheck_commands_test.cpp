// The Resolume check commands over the page server of the running program:
// the check runs as its child against the fake Resolume.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

#include "app/program.h"
#include "json/json.h"
#include "peers/fake_resolume.h"
#include "support/files.h"
#include "support/json.h"
#include "support/temp_dir.h"

namespace tavrik {
namespace {

using namespace std::chrono_literals;
using test::parse_json;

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
    call("res_check_stop");  // no child outlives the test
  }

  json::Value call(const std::string& cmd, const std::string& body = "{}") {
    const test::HttpResponse r = p_.post(cmd, body);
    EXPECT_EQ(r.status, 200) << cmd << " " << r.body;
    return parse_json(r.body);
  }

  // Polls the status until `done` holds for it, or 60 s pass.
  template <class F>
  json::Value wait_status(F done) {
    const auto end = std::chrono::steady_clock::now() + 60s;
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
