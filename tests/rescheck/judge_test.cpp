// The verdicts and texts of one press, of a driver's pass, of the summary,
// and what the status command reads back from the log.
#include <gtest/gtest.h>

#include "rescheck/check_log.h"
#include "rescheck/judge.h"
#include "rescheck/report.h"

namespace tavrik::rescheck {
namespace {

// The default address is a layer's bypass, not an effect's, so the special rule for effects
// already switched on does not touch these cases.
ParamInfo param(ParamKind k, std::string address = "/composition/layers/1/bypassed") {
  ParamInfo p;
  p.ptype = k;
  p.address = std::move(address);
  return p;
}

TEST(JudgeWorkerMode, Table) {
  const auto T = CheckMode::Trigger, P = CheckMode::Piano, F = CheckMode::Float;
  const std::string bypass = "/composition/layers/1/video/effects/blur/bypassed";
  // One row of the table: the mode, the control, what was read and sent, then the exact text and
  // status expected.
  struct Case {
    CheckMode m;
    ParamInfo p;
    // Filled by position: value before, reading while held, reading after release, press value,
    // release value, ramp, and the value sent at the moment of the held reading. So {0, 0, 0, 1,
    // 0} in Piano mode held at 0 although 1 was sent, and fails on the hold.
    ModeReadings r;
    std::string piece;
    RowStatus status;
  };
  // Readings are compared with some tolerance: 0.26 passes against 0.25, and 0.004 against 0.01. A
  // missing reading prints as ? and fails where one is needed. In Float mode the ramp decides when
  // the sent value is unknown, and a reading of exactly 0.97 is already out. When the sent value
  // is known, a reading near it passes even at the ramp's end, while 0.5 against 0.01 fails
  // although it lies well inside the ramp.
  const Case cases[] = {
      {T, param(ParamKind::Bool), {0, {}, 0, 1, 0, {}, {}}, "Trigger: → 0✔", RowStatus::Passed},
      {P, param(ParamKind::Bool), {0, 1, 0, 1, 0, {}, {}}, "Piano: giữ 1 thả 0✔", RowStatus::Passed},
      {P, param(ParamKind::Bool), {0, 0, 0, 1, 0, {}, {}}, "Piano: giữ 0 thả 0✘ (giữ: Resolume 0 ≠ Tavrik 1)",
       RowStatus::Failed},
      {T, param(ParamKind::Bool), {0, {}, 1, 1, 0, {}, {}}, "Trigger: → 1✘ (thả: Resolume 1 ≠ Tavrik 0)", RowStatus::Failed},
      {T, param(ParamKind::Bool), {0, {}, {}, 1, 0, {}, {}}, "Trigger: → ?✘ (thả: Resolume ? ≠ Tavrik 0)",
       RowStatus::Failed},
      // The release value agrees, but the control does not come back to where it was.
      {T, param(ParamKind::Bool), {0, {}, 1, 1, 1, {}, {}}, "Trigger: → 1✘ (sau khi thả còn 1 — trước là 0: ĐỨNG)",
       RowStatus::Failed},
      // No release value: `up` is the press value.
      {T, param(ParamKind::Range), {0.25, {}, 1, 1, {}, {}, {}}, "Trigger: → 1✘ (sau khi thả còn 1 — trước là 0.250: ĐỨNG)",
       RowStatus::Failed},
      {T, param(ParamKind::Range), {0.25, {}, 0.26, 1, 0.25, {}, {}}, "Trigger: → 0.260✔", RowStatus::Passed},
      // An effect switched on before: its release switches it off, noted.
      {T, param(ParamKind::Bool, bypass), {0, {}, 1, 0, 1, {}, {}},
       "Trigger: → 1! (hiệu ứng đang BẬT trong Resolume: thả = tắt — như phím \"giữ\" của Resolume)", RowStatus::Noted},
      // A choice pressed as Trigger need not come back.
      {T, param(ParamKind::Choice), {0, {}, 1, 1, 1, {}, {}}, "Trigger: → 1✔", RowStatus::Passed},
      {P, param(ParamKind::Choice), {0, 1, 1, 1, 1, {}, {}}, "Piano: giữ 1 thả 1✘ (sau khi thả còn 1 — trước là 0: ĐỨNG)",
       RowStatus::Failed},
      // A float ramp from 1 to 0 is held strictly inside 0.03 .. 0.97.
      {F, param(ParamKind::Range), {0.5, 0.5, 0, {}, 0, RampSpan{1, 0}, {}}, "Float: giữ 0.500 thả 0✔", RowStatus::Passed},
      {F, param(ParamKind::Range), {0.5, 0.97, 0, {}, 0, RampSpan{1, 0}, {}},
       "Float: giữ 0.970 thả 0✘ (giữ: Resolume 0.970 ≠ Tavrik ?)", RowStatus::Failed},
      {F, param(ParamKind::Range), {0.5, 0.5, 0, {}, 0, RampSpan{0.5, 0.53}, {}},
       "Float: giữ 0.500 thả 0✘ (giữ: Resolume 0.500 ≠ Tavrik ?)", RowStatus::Failed},
      {F, param(ParamKind::Range), {0.5, {}, 0, {}, 0, RampSpan{1, 0}, {}}, "Float: giữ ? thả 0✘ (giữ: Resolume ? ≠ Tavrik ?)",
       RowStatus::Failed},
      // Read inside the ramp: the value must lie inside it, whatever was sent.
      {F, param(ParamKind::Range), {0.5, 0.98, 0, {}, 0, RampSpan{1, 0}, 0.5},
       "Float: giữ 0.980 thả 0✘ (giữ: Resolume 0.980 ≠ Tavrik 0.500)", RowStatus::Failed},
      // Read only at the ramp's end, as a busy machine may: it shows what was sent then.
      {F, param(ParamKind::Range), {0.5, 0.004, 0, {}, 0, RampSpan{1, 0}, 0.01}, "Float: giữ 0.004 thả 0✔",
       RowStatus::Passed},
      {F, param(ParamKind::Range), {0.5, 0.5, 0, {}, 0, RampSpan{1, 0}, 0.01},
       "Float: giữ 0.500 thả 0✘ (giữ: Resolume 0.500 ≠ Tavrik 0.010)", RowStatus::Failed},
  };
  for (const Case& c : cases) {
    const ModeVerdict v = judge_worker_mode(c.m, c.p, c.r);
    EXPECT_EQ(v.piece, c.piece);
    // The expected text is printed on failure because it tells which row of the table went wrong.
    EXPECT_EQ(v.status, c.status) << c.piece;
  }
}

TEST(JudgeWorkerMode, RowTexts) {
  ParamInfo r = param(ParamKind::Range, "/composition/video/opacity");
  // The range and unit go into the bracket at the head of the row. Whole numbers print bare,
  // others with three decimals: 500 stays 500, while 0.5 becomes 0.500.
  r.min = 0, r.max = 500, r.unit = "BPM";
  EXPECT_EQ(worker_row(r, 0.5, {"a", "b"}), "[fader 0 … 500 BPM] trước 0.500 · a · b");
  ParamInfo ch = param(ParamKind::Choice);
  // The row shows how many options there are, not their names.
  ch.options = {"x", "y", "z"};
  EXPECT_EQ(worker_row(ch, 1, {"a"}), "[lựa chọn 3 lựa chọn] trước 1 · a");
  EXPECT_EQ(worker_row(param(ParamKind::Bool), 1, {"a"}), "[bật/tắt] trước 1 · a");
  // For a control that changes by itself: the two readings show the movement, and no verdict is
  // given. A missing second reading prints as ?.
  EXPECT_EQ(moving_row(0.25, 0.3), "tự chạy trong Resolume (0.250 → 0.300): chỉ gửi, không so");
  EXPECT_EQ(moving_row(0.25, std::nullopt), "tự chạy trong Resolume (0.250 → ?): chỉ gửi, không so");
  // Severity rises from Passed through Noted to Failed. The swapped pair checks that the order of
  // the arguments does not matter.
  EXPECT_EQ(worse(RowStatus::Noted, RowStatus::Failed), RowStatus::Failed);
  EXPECT_EQ(worse(RowStatus::Failed, RowStatus::Noted), RowStatus::Failed);
  EXPECT_EQ(worse(RowStatus::Passed, RowStatus::Noted), RowStatus::Noted);
}

TEST(JudgeDriverPass, Table) {
  // The arguments after the mode are the value before, the held and the released reading, then the
  // values expected for those two. Trigger has no held reading, so its text has one arrow instead
  // of two.
  EXPECT_EQ(judge_driver_pass(CheckMode::Trigger, 0, {}, 1, 1, 1).text, "Trigger: 0→1✔");
  EXPECT_EQ(judge_driver_pass(CheckMode::Piano, 0, 1, 0, 1, 0).text, "Piano: 0→1→0✔");
  // Both halves are wrong here: the held reading is missing where 1 was expected, and the release
  // reads 1 where 0 was expected. Each gets its own remark, so one does not hide the other.
  const DriverPass bad = judge_driver_pass(CheckMode::Float, 0, std::nullopt, 1, 1, 0);
  EXPECT_TRUE(bad.wrong);
  EXPECT_EQ(bad.text, "Float: 0→?→1✘ (giữ: ? — phải là 1) (thả: 1 — phải là 0)");
  // The bracket names the press style for a clip's connect button; the default item further down
  // is no clip and gets the plain label.
  CheckItem clip;
  clip.clipConnect = true;
  clip.param.piano = true;
  EXPECT_EQ(driver_row(clip, {"a", "b"}), "[nút Piano] a · b");
  clip.param.piano = false;
  EXPECT_EQ(driver_row(clip, {"a"}), "[nút Normal] a");
  EXPECT_EQ(driver_row(CheckItem{}, {"a"}), "[nút] a");
}

TEST(Report, SummaryErrorsDetailsAndSendOnly) {
  std::vector<CheckItem> items(3);
  items[0].address = "/a";
  items[1].address = "/b";
  items[2].address = "/c";
  // The first member is an index into `items`, which is where the report takes the address from.
  const std::vector<CheckResult> rows{{0, "ok", RowStatus::Passed}, {1, "bad", RowStatus::Failed},
                                      {2, "skip", RowStatus::Skipped}};
  SendOnlyItem s;
  s.address = "/tap";
  s.param.label = "Tempo · tap";
  // A failed row appears twice, first in the error list and again among the details, where all
  // rows keep their order. The 2.6 seconds passed in are shown rounded, as 3.
  const std::vector<std::string> want{"",
                                      "KẾT QUẢ (3 s): ✔ 1 đạt · ✘ 1 LỖI · ! 0 lưu ý · – 1 bỏ qua · • 1 nút chỉ gửi",
                                      "",
                                      "✘ LỖI:",
                                      "  ✘ /b  bad",
                                      "",
                                      "CHI TIẾT:",
                                      "  ✔ /a  ok",
                                      "  ✘ /b  bad",
                                      "  – /c  skip",
                                      "",
                                      "• NÚT CHỈ GỬI (bấm 1 lần, Resolume không cho đọc lại — xem trên màn hình Resolume):",
                                      "  • /tap  Tempo · tap"};
  EXPECT_EQ(summary_lines(rows, items, {s}, 2.6), want);
  // One failed row is enough for exit code 1; notes and skipped rows alone leave it at 0.
  EXPECT_EQ(exit_code_of(rows), 1);
  EXPECT_EQ(exit_code_of({{0, "x", RowStatus::Noted}, {1, "y", RowStatus::Skipped}}), 0);
  // Index 1, because the first line of the summary is blank. The counts are printed even when they
  // are all 0.
  EXPECT_EQ(summary_lines({}, {}, {}, 0)[1], "KẾT QUẢ (0 s): ✔ 0 đạt · ✘ 0 LỖI · ! 0 lưu ý · – 0 bỏ qua · • 0 nút chỉ gửi");
}

TEST(Report, HeaderFromThePreferences) {
  // Empty preferences must still give a line saying that nothing was found, not a blank one.
  EXPECT_EQ(header_lines(ResolumePrefs{})[1],
            "Resolume (Preferences): không thấy trên máy này — dùng cổng đã cho / mặc định");
  ResolumePrefs p;
  p.app = "Arena";
  p.version = "7.22.3";
  // OSC input is known but switched off, and the web server's settings are left unset: the line
  // has to tell "off" apart from "not found".
  p.oscIn = PrefsOscIn{false, 7000};
  const std::vector<std::string> h = header_lines(p);
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[1], "Resolume (Preferences): Arena 7.22.3 · OSC vào TẮT 7000 · Webserver không thấy");
  // rfind with position 0 tests for a prefix, so the rest of the warning may change freely.
  EXPECT_EQ(h[2].rfind("!! OSC Input của Resolume đang TẮT", 0), 0u);
}

TEST(CheckLog, WhatTheStatusReads) {
  // The first line ends in CR LF and the others in LF, so both endings occur in one log.
  std::string log = "Tavrik 1.6.1 — x\r\n!! Webserver của Resolume đang TẮT\nComposition \"S\": 1 lớp\n";
  log += "  … 10/30\n  … 20/30\n  … 30/30\n\nKẾT QUẢ (9 s): ✔ 1\n\n✘ LỖI:\n";
  // Forty errors against the thirty expected below: the reader keeps the first thirty, starting
  // with /a0.
  for (int i = 0; i < 40; ++i) log += "  ✘ /a" + std::to_string(i) + "  bad\n";
  log += "\nCHI TIẾT:\n  ✘ /a0  bad\n";
  const CheckLogView v = read_check_log(log);
  // Of several progress lines the last one counts, and it comes back without its indent.
  EXPECT_EQ(v.progress, "… 30/30");
  EXPECT_EQ(v.summary, "KẾT QUẢ (9 s): ✔ 1");
  EXPECT_EQ(v.head, "Composition \"S\": 1 lớp");
  ASSERT_EQ(v.errors.size(), 30u);
  EXPECT_EQ(v.errors.front(), "✘ /a0  bad");
  // The "!!" line stands before the error heading and is the one reported as the problem.
  EXPECT_EQ(v.problem, "!! Webserver của Resolume đang TẮT");

  // The same error stands under both headings but must be returned once: reading stops where the
  // details begin. The long log cannot show this, as its limit is reached before the details.
  const CheckLogView short_list = read_check_log("✘ LỖI:\n  ✘ /x  bad\nCHI TIẾT:\n  ✘ /x  bad\n");
  EXPECT_EQ(short_list.errors, std::vector<std::string>{"✘ /x  bad"});
  // With no "!!" line, the unindented error heading is taken as the problem.
  EXPECT_EQ(short_list.problem, "✘ LỖI:");
  const CheckLogView none = read_check_log(" Composition \"S\"\n  ✘ indented\n");
  EXPECT_EQ(none.head, "");
  EXPECT_EQ(none.problem, "");  // leading blanks count
  EXPECT_TRUE(none.errors.empty());
}

}  // namespace
}  // namespace tavrik::rescheck
