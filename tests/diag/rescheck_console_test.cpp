// The "--resolume-check" console mode of the built program against the fake
// Resolume: a clean composition, each fault of a control, Resolume's failures
// and the report's place.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "peers/fake_resolume.h"
#include "support/files.h"
#include "support/ports.h"
#include "support/resolume_folder.h"
#include "support/scripted_http.h"
#include "support/temp_dir.h"

// Runs the built program as a child process and judges it by its exit code, its captured output
// and its report file. A test prepares a fake or scripted peer, builds the arguments, calls
// run_check and then reads the report through detail_rows or by searching its text. The peer lives
// in the test process and run_check returns only once the child has ended, so the fake's state and
// log read afterwards are final. Exit code 0 stands for a check with no failed control, 1 for a
// failed control and 2 for a composition that could not be read.
extern char** environ;

namespace tavrik {
namespace {

// What one run left behind. `code` stays -1 when the child could not be started or was ended by a
// signal, a value no exit status (0 to 255) can take.
struct CheckRun {
  int code = -1;
  std::string out, err, report;
};

// Runs the check with HOME and TMPDIR in `home`; the report goes to
// `report` (relative to `home`), or where the check puts it when empty.
CheckRun run_check(const TempDir& home, std::vector<std::string> args, const std::string& report = "r.txt") {
  // The child's environment is built as a copy, so the test process keeps its own HOME and TMPDIR.
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string v(*e);
    // HOME and TMPDIR are dropped because they are appended below, and two entries of one name
    // would leave it open which one counts. XDG_DESKTOP_DIR is not set again, so the machine's own
    // desktop folder does not reach the child.
    if (v.rfind("HOME=", 0) != 0 && v.rfind("TMPDIR=", 0) != 0 && v.rfind("XDG_DESKTOP_DIR=", 0) != 0)
      vars.push_back(v);
  }
  vars.push_back("HOME=" + home.path().string());
  vars.push_back("TMPDIR=" + (home.path() / "tmp").string());
  std::filesystem::create_directories(home.path() / "tmp");
  // The report path comes right after the mode, ahead of the options in `args`. With an empty
  // `report` the options follow the mode directly.
  std::vector<std::string> argv{TAVRIK_BIN, "--resolume-check"};
  if (!report.empty()) argv.push_back((home.path() / report).string());
  argv.insert(argv.end(), args.begin(), args.end());
  // These vectors hold bare pointers into the strings of `vars` and `argv`, so both must be
  // complete by now: a later push_back there could move the strings. posix_spawn finds the end of
  // each list by its closing null pointer.
  std::vector<char*> envp, av;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  for (auto& a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  const std::filesystem::path out = home.path() / "out.txt", err = home.path() / "err.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Standard input is the null device, so a question from the program reads the end of input at
  // once instead of waiting on a terminal. Output and errors go to separate files, which lets a
  // test tell the report from the progress lines.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  CheckRun r;
  if (posix_spawn(&pid, av[0], &fa, nullptr, av.data(), envp.data()) != 0) return r;
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  // The files are read only after this wait, when the child has written all it will. Files also
  // spare the test from draining two pipes while it waits.
  waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = test::read_file(out);
  r.err = test::read_file(err);
  // With an empty `report` the program chose the place itself, so this field stays empty and the
  // caller has to look for the file.
  if (!report.empty()) r.report = test::read_file(home.path() / report);
  return r;
}

// The default hold of 300 ms: a float press is sampled halfway through its
// ramp, and a shorter hold leaves too little room on a loaded machine.
std::vector<std::string> args_for(const test::FakeResolume& fake, std::vector<std::string> more = {}) {
  // "--yes" has to stay first: the test of the start question removes it by erasing the first
  // argument. `more` goes at the end.
  std::vector<std::string> a{"--yes", "--host", "127.0.0.1", "--rest", std::to_string(fake.port()), "--osc",
                             std::to_string(fake.osc_port()), "--workers", "8"};
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

// The rows of the "CHI TIẾT:" section.
std::vector<std::string> detail_rows(const std::string& report) {
  std::vector<std::string> rows;
  // Without the heading, find gives npos and substr throws std::out_of_range, so this is only for
  // runs that got as far as the details. The first getline below drops the heading itself; the
  // rows then run to the first empty line or the end of the text.
  std::istringstream in(report.substr(report.find("CHI TIẾT:")));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line) && !line.empty()) rows.push_back(line);
  return rows;
}

// Two layers of two clips, with layer 2 clip 2 as the Piano one. Effects start bypassed because an
// effect that is on gets a "!" row instead of a "✔" one, which would break the tests that expect a
// clean pass.
test::FakeComposition small_show() {
  test::FakeComposition c;
  c.layers = 2, c.clips = 2, c.columns = 2, c.decks = 2, c.effects_per_layer = 1, c.groups = 0;
  c.piano = {{2, 2}};
  c.effects_bypassed = true;
  return c;
}

TEST(ResolumeCheckConsole, CleanCompositionPassesAndIsPutBack) {
  test::FakeResolume fake;
  fake.set_composition(test::resolume_composition(small_show()));
  // Taken after the composition is set and before the run, so the comparison at the end shows
  // whether the check put back what it pressed.
  const std::string before = fake.state_summary();
  TempDir home;
  const CheckRun r = run_check(home, args_for(fake));
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  const std::vector<std::string> rows = detail_rows(r.report);
  // Guards the loop below, which would pass without looking at anything if the section held no
  // rows.
  ASSERT_GT(rows.size(), 20u) << r.report;
  for (const std::string& row : rows) EXPECT_EQ(row.rfind("  ✔ ", 0), 0u) << row;
  for (const char* kind : {"/composition/layers/1/clips/1/connect  [nút Normal]", "/composition/layers/2/clips/2/connect  [nút Piano]",
                           "/composition/layers/1/clear  [nút]", "/composition/columns/1/connect  [nút]",
                           "/composition/decks/1/select  [nút]", "/composition/tempocontroller/tempo  [fader 20 … 500 BPM]"})
    EXPECT_NE(r.report.find(kind), std::string::npos) << kind;
  EXPECT_EQ(fake.state_summary(), before);
  // Standard output is the report, then where it went.
  EXPECT_EQ(r.out, r.report + "\nBáo cáo: " + (home.path() / "r.txt").string() + "\n");
  EXPECT_NE(r.report.find("Resolume trả lời: Arena 7.22.3 · web http://127.0.0.1:" + std::to_string(fake.port())),
            std::string::npos);
  EXPECT_NE(r.err.find("  … 10/"), std::string::npos);
  EXPECT_EQ(r.report.find("  … "), std::string::npos);  // progress only on standard error
}

// Each case limits the run to one address with "--only", so the report has a single row and its
// mark is the verdict: "✔" passed, "–" was not compared, "!" is a remark, "✘" failed. Only "✘"
// turns the exit code to 1.
TEST(ResolumeCheckConsole, FaultsOfOneControl) {
  struct Case {
    const char* name;
    test::ControlFaults faults;
    // The address given to "--only"; it is also looked up in the failure section and in what the
    // fake received.
    std::string only;
    std::string row;  // the start of its detail row
    int code;
  };
  test::ControlFaults drift, slow_drift, sticky, fx_on, unreadable, by_id;
  drift.drift = true;
  // Between half the tolerance and the whole of it: still a control that moves.
  slow_drift.drift = true;
  slow_drift.drift_step = 0.009;
  sticky.ignores_release = true;
  fx_on.effect_on = true;
  unreadable.unreadable = true;
  by_id.by_id_error = true;
  const Case cases[] = {
      {"drift", drift, "/composition/master", "  – /composition/master  tự chạy trong Resolume (", 0},
      {"slow drift", slow_drift, "/composition/master", "  – /composition/master  tự chạy trong Resolume (", 0},
      {"ignores release", sticky, "/composition/layers/1/bypassed",
       "  ✘ /composition/layers/1/bypassed  [bật/tắt] trước 0 · Trigger: → 1✘ (thả: Resolume 1 ≠ Tavrik 0)", 1},
      {"effect on", fx_on, "/composition/layers/1/video/effects/blur/bypassed",
       "  ! /composition/layers/1/video/effects/blur/bypassed  [bật/tắt] trước 0 · Trigger: → 1! (hiệu ứng đang BẬT", 0},
      {"unreadable", unreadable, "/composition/layers/1/master",
       "  – /composition/layers/1/master  không đọc được giá trị từ Resolume", 0},
      {"by-id error", by_id, "/composition/layers/1/video/opacity", "  ✔ /composition/layers/1/video/opacity  [fader", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake and folder for each case, so neither a fault nor a report carries over to the
    // next.
    test::FakeResolume fake;
    fake.set_composition(test::resolume_composition(small_show()));
    fake.set_control_faults(c.faults);
    TempDir home;
    const CheckRun r = run_check(home, args_for(fake, {"--only", c.only}));
    EXPECT_EQ(r.code, c.code) << r.report;
    const std::vector<std::string> rows = detail_rows(r.report);
    ASSERT_EQ(rows.size(), 1u) << r.report;
    EXPECT_EQ(rows[0].rfind(c.row, 0), 0u) << rows[0];
    // A failed control is named twice, in its detail row and directly under the failure heading.
    if (c.code == 1) {
      EXPECT_NE(r.report.find("✘ LỖI:\n  ✘ " + c.only), std::string::npos) << r.report;
    }
    // The dash in the expected row picks out three cases: both drifts and the unreadable value.
    if (c.row.find(" – ") != std::string::npos) {
      // Not compared, so never pressed.
      for (const std::string& a : fake.received()) EXPECT_NE(a, c.only);
    }
  }
}

// The null device ends the input immediately, and the check takes that like Enter. The question
// must appear in the report, and the single detail row at the end proves the check went on after
// asking.
TEST(ResolumeCheckConsole, WithoutYesItAsksAndTheEndOfInputStarts) {
  test::FakeResolume fake;
  fake.set_composition(test::resolume_composition(small_show()));
  TempDir home;
  std::vector<std::string> args = args_for(fake, {"--only", "/composition/master"});
  args.erase(args.begin());  // no "--yes"; standard input is the null device
  const CheckRun r = run_check(home, args);
  EXPECT_EQ(r.code, 0) << r.report;
  EXPECT_NE(r.report.find("\nComposition này sẽ bị bấm thử từng thứ (clip, hiệu ứng, cột…) rồi trả lại. Dùng "
                          "composition THỬ. Enter = bắt đầu · Ctrl+C = huỷ\n"),
            std::string::npos)
      << r.report;
  EXPECT_EQ(detail_rows(r.report).size(), 1u);
}

// A server error, a body that is not JSON and a server that is gone all end with exit code 2. The
// failure is the report's last line and no result section is written.
TEST(ResolumeCheckConsole, ResolumeThatCannotBeRead) {
  struct Case {
    const char* name;
    test::FakeFault fault;
    bool stopped;
    // The start of what follows the address in the failure line. Only the HTTP 500 text is given
    // whole; for the others the middle is left open and the closing advice is checked separately.
    std::string error;
  };
  const Case cases[] = {
      {"500", test::FakeFault::Status500, false, " (HTTP 500). Mở Resolume, bật Webserver rồi chạy lại."},
      {"not json", test::FakeFault::NotJson, false, " (JSON: "},
      {"no server", test::FakeFault::None, true, " ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeResolume fake;
    fake.set_fault(c.fault);
    // The port is still asked for after the stop, since the arguments and the expected failure
    // line must name the same one.
    if (c.stopped) fake.stop();
    TempDir home;
    const CheckRun r = run_check(home, args_for(fake));
    EXPECT_EQ(r.code, 2);
    const std::string failure = "✘ Không đọc được composition từ http://127.0.0.1:" + std::to_string(fake.port());
    // The report ends with a newline, so the search starts one character before it to find the
    // newline that opens the last line. For "a\nb\n" it starts at index 2, finds index 1, and the
    // text after that is "b\n".
    const std::size_t at = r.report.rfind("\n", r.report.size() - 2);
    ASSERT_NE(at, std::string::npos);
    const std::string last = r.report.substr(at + 1);
    EXPECT_EQ(last.rfind(failure + c.error, 0), 0u) << last;
    EXPECT_TRUE(last.ends_with(". Mở Resolume, bật Webserver rồi chạy lại.\n")) << last;
    EXPECT_EQ(r.report.find("KẾT QUẢ"), std::string::npos);
  }
}

// Answers that are no composition the check can use: each ends the check
// with the reason, and the report's last line says it whole.
TEST(ResolumeCheckConsole, CompositionsBeyondTheProgramsBoundsAndRedirects) {
  // One layer with 300,000 empty clips: the first is in this opening text and the loop adds
  // 299,999. At three bytes a clip that is about 0.9 MB, far below the 16 MiB body limit, so it is
  // the parameter count that refuses it.
  std::string clips = R"({"layers":[{"clips":[{})";
  for (int i = 1; i < 300'000; ++i) clips += ",{}";
  clips += "]}]}";
  struct Case {
    const char* name;
    test::ScriptedAnswer answer;
    std::string error;
  };
  test::ScriptedAnswer many_params;
  many_params.body = clips;
  test::ScriptedAnswer oversize;
  // 1 MiB of spaces sent 17 times makes 17,825,792 bytes, one MiB over the limit of 16,777,216.
  oversize.body = std::string(1 << 20, ' ');
  oversize.repeat = 17;
  test::ScriptedAnswer redirect;
  // The check must report the redirect and its target, not follow it. Had it followed, the error
  // would speak of port 9 and not of HTTP 302.
  redirect.head = "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:9/api/v1/composition\r\n";
  const Case cases[] = {
      {"0.9 MB of empty clips", many_params, "composition over 250000 parameters"},
      {"17 MiB", oversize, "body over 16777216 bytes"},
      {"a redirect", redirect, "redirect (HTTP 302) to http://127.0.0.1:9/api/v1/composition"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedHttp peer(c.answer);
    TempDir home;
    // args_for needs a FakeResolume for its ports, so the arguments are spelled out here. The
    // scripted peer speaks HTTP only, and OSC gets a free UDP port.
    const CheckRun r = run_check(home, {"--yes", "--host", "127.0.0.1", "--rest", std::to_string(peer.port()),
                                        "--osc", std::to_string(test::free_udp_port())});
    EXPECT_EQ(r.code, 2);
    const std::size_t at = r.report.rfind("\n", r.report.size() - 2);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(r.report.substr(at + 1), "✘ Không đọc được composition từ http://127.0.0.1:" + std::to_string(peer.port()) +
                                           " (" + c.error + "). Mở Resolume, bật Webserver rồi chạy lại.\n");
  }
}

// Runs the check with "--all" on `c` and expects every row to pass; the
// fake's state before the run goes to `before`.
CheckRun run_all_passing(test::FakeResolume& fake, const test::FakeComposition& c, const TempDir& home,
                         std::string& before) {
  fake.set_composition(test::resolume_composition(c));
  // Read after set_composition, which replaces what the fake holds, and before the run. The
  // callers compare it with the state after this function returns.
  before = fake.state_summary();
  CheckRun r = run_check(home, args_for(fake, {"--all"}));
  EXPECT_EQ(r.code, 0) << r.report;
  for (const std::string& row : detail_rows(r.report)) EXPECT_EQ(row.rfind("  ✔ ", 0), 0u) << row;
  return r;
}

// The heading of a run with "--all" announces how many controls it checks. That number must equal
// the count of detail rows, so a control cannot drop out without leaving a row.
TEST(ResolumeCheckConsole, AllOnAShowWithOneControlOfEachKind) {
  test::FakeComposition c;
  c.layers = 1, c.clips = 1, c.columns = 1, c.decks = 1, c.effects_per_layer = 0, c.groups = 0;
  c.effects_bypassed = true;
  test::FakeResolume fake;
  TempDir home;
  std::string before;
  const CheckRun r = run_all_passing(fake, c, home, before);
  // The matches point into r.report, so `r` has to outlive `m`.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.report, m, std::regex(R"(— kiểm (\d+) \(tất cả\))"))) << r.report;
  const std::vector<std::string> rows = detail_rows(r.report);
  EXPECT_EQ(std::to_string(rows.size()), m[1].str());
  EXPECT_EQ(fake.state_summary(), before);
}

// Decks stepped and selected, the tempo's buttons, an empty slot's select and
// a Toggle clip (pressed again while it plays, it would stop): everything is
// pressed, passes where it is read back, and is put back at the end.
TEST(ResolumeCheckConsole, AllPutsBackDecksTempoAndSelections) {
  test::FakeComposition c;
  c.layers = 1, c.clips = 3, c.columns = 1, c.decks = 3, c.effects_per_layer = 0, c.groups = 0;
  c.effects_bypassed = true;
  // The pairs are layer and clip. Slot 3 is empty, clip 2 is the Toggle one and clip 1 is already
  // playing, so there is a playing clip to bring back after the others have been pressed.
  c.empty = {{1, 3}};
  c.toggle = {{1, 2}};
  c.connected = {{1, 1}};
  test::FakeResolume fake;
  TempDir home;
  std::string before;
  const CheckRun r = run_all_passing(fake, c, home, before);
  EXPECT_NE(r.report.find("/composition/layers/1/clips/2/connect  [nút Toggle]"), std::string::npos) << r.report;
  // An unchanged state alone would also hold if nothing had been pressed, so the fake's log has to
  // show that these addresses arrived.
  const std::vector<std::string> got = fake.received();
  for (const char* pressed : {"/composition/selectnextdeck", "/composition/decks/3/select",
                              "/composition/tempocontroller/tempodividetwo", "/composition/tempocontroller/tempoinc",
                              "/composition/layers/1/clips/3/select"})
    EXPECT_NE(std::find(got.begin(), got.end(), pressed), got.end()) << pressed;
  EXPECT_EQ(fake.state_summary(), before);
}

// Nothing listens on the port, so the run ends early with code 2, yet it still writes its report.
// The Desktop folder under HOME is used when it exists, otherwise the temporary folder.
TEST(ResolumeCheckConsole, ReportNameAndPlaceWithoutAPath) {
  const std::uint16_t closed = test::free_tcp_port();
  const std::regex name(R"(Tavrik-KIEM-TRA-RESOLUME-\d{9,}\.txt)");
  for (bool desktop : {true, false}) {
    SCOPED_TRACE(desktop ? "Desktop" : "no Desktop");
    TempDir home;
    if (desktop) std::filesystem::create_directories(home.path() / "Desktop");
    const CheckRun r = run_check(home, {"--yes", "--rest", std::to_string(closed)}, "");
    EXPECT_EQ(r.code, 2);
    const std::filesystem::path folder = desktop ? home.path() / "Desktop" : home.path() / "tmp";
    // Exactly one file may match the name pattern. The folder may hold other things, so files of
    // other names are passed over.
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      if (std::regex_match(e.path().filename().string(), name)) files.push_back(e.path().string());
    ASSERT_EQ(files.size(), 1u) << r.out;
    EXPECT_NE(r.out.find("Báo cáo: " + files[0]), std::string::npos) << r.out;
  }
}

// The arguments name no port, so the numbers in the report have to come from the preferences. OSC
// input and web server are both marked as off there: the report warns of each, still shows its
// port, and still tries to read the composition.
TEST(ResolumeCheckConsole, PreferencesGiveThePortsAndTheWarnings) {
  test::FakeResolume fake;
  fake.stop();
  test::ResolumeFolder folder;
  folder.osc("<Input Enabled='0' Port='7123'/><Output enabled='0' targetPort='7124'/>");
  // The port of the stopped fake, where nothing answers. That gives exit code 2, and the failure
  // line must name this port.
  folder.server("<ServerController enabled='0' port='" + std::to_string(fake.port()) + "'/>");
  TempDir home;
  const CheckRun r = run_check(home, {"--yes"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.report.find("· OSC vào TẮT 7123 · Webserver TẮT " + std::to_string(fake.port())), std::string::npos)
      << r.report;
  EXPECT_NE(r.report.find("\n!! OSC Input của Resolume đang TẮT"), std::string::npos);
  EXPECT_NE(r.report.find("\n!! Webserver của Resolume đang TẮT"), std::string::npos);
  EXPECT_NE(r.report.find("composition từ http://127.0.0.1:" + std::to_string(fake.port()) + " ("), std::string::npos);
}

}  // namespace
}  // namespace tavrik
