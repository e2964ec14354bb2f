/*
 * Tests the program's self-test from outside and from within. Two tests start the built program
 * and compare its exit code, printed text and report file; the others call the item functions, the
 * judges and the signal makers directly with chosen inputs. SelftestParts and StemsApi carry
 * replaceable functions, which lets a test make one step fail or succeed while the rest runs as
 * usual. A full report is thirteen lines: a header, eleven items in a fixed order and the verdict,
 * so the tests find items by their index.
 */
#include "diag/selftest.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

#include "diag/selftest_signals.h"
#include "support/files.h"
#include "support/temp_dir.h"

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace {

using namespace tavrik;
using namespace tavrik::diag;

// A closing newline adds no empty entry: "a\nb\n" gives two lines. The tests rely on this when
// they take back() as the verdict.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Runs the program with its standard output in a file; the exit code.
int run_program(const std::vector<std::string>& args, const std::filesystem::path& tmp, const std::string& model,
                const std::filesystem::path& out_file) {
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string v(*e);
    // A model named in the machine's own environment must not reach a run meant to have none. An
    // empty `model` therefore leaves the variable unset.
    if (v.rfind("TMPDIR=", 0) != 0 && v.rfind("TAVRIK_MODEL=", 0) != 0) vars.push_back(v);
  }
  vars.push_back("TMPDIR=" + tmp.string());
  if (!model.empty()) vars.push_back("TAVRIK_MODEL=" + model);
  // Both lists point into strings owned elsewhere, so `vars` is filled first and `args` must
  // outlive the call. The const_cast only meets the parameter type of posix_spawn, which does not
  // write to the arguments.
  std::vector<char*> envp, argv;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string bin = TAVRIK_BIN;
  argv.push_back(bin.data());
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), envp.data());
  // Freed before the result is looked at, so the failed start passes here too.
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, like one that never started, and so differs from any real
  // exit status.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The whole self-test as a user runs it, without a model: only the stems item
// fails, and the report file holds exactly what was printed before its path.
// The timer item judges the machine's own scheduling, and a machine whose
// every core is busy can stall a 2 ms sleep past its bound: its verdict is
// left to the machine.
TEST(Selftest, ConsoleRunWithoutModel) {
  // The second list shows that "--selftest" wins when both modes are given: the same report is
  // expected from both.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--selftest"},
                                               std::vector<std::string>{"--resolume-check", "--selftest"}}) {
    TempDir tmp;
    std::filesystem::path out = tmp.path() / "stdout.txt";
    // The exit code is 1 however many items fail. With the timer failing as well, only the last
    // line changes, to "2 FAILED".
    ASSERT_EQ(run_program(args, tmp.path(), "", out), 1);
    std::string printed = test::read_file(out);
    std::string report = test::read_file(tmp.path() / "Tavrik-selftest.txt");
    EXPECT_EQ(printed, report + "(report: " + (tmp.path() / "Tavrik-selftest.txt").string() + ")\n");
    std::vector<std::string> lines = lines_of(report);
    ASSERT_EQ(lines.size(), 13u) << report;
    // The version is spelled out here, so this text has to change along with the program's
    // version.
    EXPECT_EQ(lines[0].rfind("Tavrik 1.6.1 selftest — linux ", 0), 0u) << lines[0];
    std::vector<std::string> failed;
    bool timer_failed = false;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
      // The tag column is six characters wide, padding included, so "OK" carries four spaces.
      std::string tag = lines[i].substr(0, 6);
      ASSERT_TRUE(tag == "OK    " || tag == "INFO  " || tag == "FAIL  ") << lines[i];
      if (lines[i].rfind("FAIL  timer ", 0) == 0)
        timer_failed = true;
      else if (tag == "FAIL  ")
        failed.push_back(lines[i]);
    }
    // The number of MIDI outputs depends on the machine, so this item only informs and does not
    // count as a failure.
    EXPECT_EQ(lines[9].rfind("INFO  midi             ", 0), 0u) << lines[9];
    EXPECT_EQ(failed, std::vector<std::string>{
                          "FAIL  stems (AI)       models/htdemucs.onnx not found next to the program"});
    EXPECT_EQ(lines[10], "OK    resolume json    layer effects [\"strobe\", \"strobe2\"], 1 column, 1 composition effect");
    EXPECT_EQ(lines.back(), timer_failed ? "2 FAILED" : "1 FAILED");
  }
}

// With a model the stems item runs the whole chain. The test model only scales
// its inputs, so the item judges a poor separation; its line is what counts.
TEST(Selftest, ConsoleRunWithTestModel) {
  TempDir tmp;
  std::filesystem::path out = tmp.path() / "stdout.txt";
  // The exit code is ignored because the stems item may fail with this model.
  run_program({"--selftest"}, tmp.path(), std::string(TAVRIK_STEM_MODELS) + "/shares.onnx", out);
  std::vector<std::string> lines = lines_of(test::read_file(tmp.path() / "Tavrik-selftest.txt"));
  ASSERT_EQ(lines.size(), 13u);
  const std::string& item = lines[11];
  // Searching from position 6 and expecting 6 skips the tag, so the line fits whether the item
  // passed or failed.
  EXPECT_EQ(item.rfind("stems (AI)       model loaded in ", 6), 6u) << item;
  EXPECT_NE(item.find(" s · 8 s of music split in "), std::string::npos) << item;
  EXPECT_NE(item.find(" threads) · kick "), std::string::npos) << item;
  EXPECT_NE(item.find(" · bass "), std::string::npos) << item;
  EXPECT_NE(item.find(" · hi-hat "), std::string::npos) << item;
  EXPECT_EQ(item.substr(item.size() - 20), "(match, 1 = perfect)") << item;
}

// Analysis needs the decoded sound and the pad rules need the analysis, so one broken decoder
// gives three FAIL lines, each with its own reason. The items after them still run.
TEST(Selftest, DecoderFailureFailsThreeItemsInARow) {
  SelftestParts parts;
  parts.decode = [](std::vector<std::uint8_t>, const std::optional<std::string>&) {
    return decode::Result<decode::DecodedMono>::failure("unsupported audio format: no audio track");
  };
  SelftestResult r = run_selftest(parts);
  std::vector<std::string> lines = lines_of(r.text);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[1], "FAIL  decode           unsupported audio format: no audio track");
  EXPECT_EQ(lines[2], "FAIL  analysis         nothing decoded");
  EXPECT_EQ(lines[3], "FAIL  pad rules        no analysis");
  EXPECT_EQ(lines.back(), std::to_string(r.failed) + " FAILED");
  EXPECT_GE(r.failed, 4u);  // the three, and the stems item without a model
}

TEST(Selftest, LineTemplates) {
  EXPECT_EQ(item_line("OK", "decode", "x"), "OK    decode           x\n");
  EXPECT_EQ(item_line("FAIL", "a name longer than 16", "y"), "FAIL  a name longer than 16 y\n");
  EXPECT_EQ(item_line("INFO", "midi", "0 output(s): "), "INFO  midi             0 output(s): \n");
  EXPECT_EQ(debug_quoted("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\u{1}\"");
  EXPECT_EQ(debug_quoted_list({"strobe", "strobe2"}), "[\"strobe\", \"strobe2\"]");
  EXPECT_EQ(debug_quoted_list({}), "[]");
}

TEST(Selftest, AnalysisVerdicts) {
  std::vector<double> ref = drum_loop_beats();
  // The tempo is right but there are no beats or hits, so the failure comes from those. With no
  // beat to measure, the worst distance is reported as 1000.0 ms.
  Analysis none;
  none.bpm = 128.0;
  ItemOutcome o = judge_analysis(none, ref, 5);
  EXPECT_FALSE(o.passed);
  EXPECT_EQ(o.detail, "128.000 BPM (128), worst beat 1000.0 ms, 0 kicks / 61 beats, 5 ms");

  Analysis good;
  // Close to the limits on purpose: the tempo is 0.04 BPM off and the beats are 3.9 ms late, which
  // must still pass. Of 61 kicks 59 are enough, and removing one more, to 58, fails.
  good.bpm = 128.04;
  for (double t : ref) {
    good.beats.push_back(Beat{t + 0.0039, 0, 1, 1.0f});
    good.hits.push_back(Hit{t, HitKind::Kick, 0.3f, 0, 0, 0});
  }
  good.hits.resize(59);  // two kicks short still passes
  EXPECT_TRUE(judge_analysis(good, ref, 0).passed);
  good.hits.pop_back();
  EXPECT_FALSE(judge_analysis(good, ref, 0).passed);
}

TEST(Selftest, PadRuleVerdicts) {
  struct Case {
    std::size_t beat_one;
    bool passed;
  };
  // With 61 beats in bars of four, beat one falls on beats 1, 5 and so on to 61, which makes 16.
  // One more or one less is accepted, so 15 to 17 pass while 14 and 18 fail.
  for (auto [beat_one, passed] : {Case{14, false}, Case{15, true}, Case{16, true}, Case{17, true}, Case{18, false}}) {
    RuleCounts c{61, beat_one, 59, 30, 2};
    ItemOutcome o = judge_pad_rules(c, 61);
    EXPECT_EQ(o.passed, passed) << beat_one;
    if (!passed) {
      EXPECT_NE(o.detail.find(" (beats 61)"), std::string::npos);
    }
  }
  EXPECT_FALSE(judge_pad_rules(RuleCounts{61, 16, 58, 30, 2}, 61).passed);  // kick three short
  EXPECT_FALSE(judge_pad_rules(RuleCounts{61, 16, 61, 27, 2}, 61).passed);  // snares two short of half
  // The last count may not be zero; with 2 the accepted cases above pass.
  EXPECT_FALSE(judge_pad_rules(RuleCounts{61, 16, 61, 30, 0}, 61).passed);
}

// Stands in for the resampler by keeping the samples at even positions, without a filter; three
// samples give two. The rates are ignored, and their defaults allow a call with the samples alone.
std::vector<float> halve(const std::vector<float>& x, std::uint32_t = 0, std::uint32_t = 0) {
  std::vector<float> y;
  for (std::size_t i = 0; i < x.size(); i += 2) y.push_back(x[i]);
  return y;
}

// A separation that hands back the resampled sources: they match perfectly.
StemsApi matching_stems() {
  StemsApi api;
  // No file has to exist at this path because `load` is replaced as well. An empty optional from
  // `load` means success, and a text in it is the error.
  api.find_model = [] { return std::filesystem::path("/m.onnx"); };
  api.load = [](const std::filesystem::path&) { return std::optional<std::string>(); };
  api.resample = [](const std::vector<float>& x, std::uint32_t, std::uint32_t) { return halve(x); };
  api.separate = [](std::vector<float>, std::vector<float>, unsigned) {
    // The inputs are ignored and the sources are made afresh, so a match of 1.00 depends on
    // stems_mix giving the same samples on each call.
    const StemsMix mix = stems_mix();
    // Kick, hi-hat and bass belong at 0, 2 and 3; the other three outputs stay empty.
    std::vector<std::vector<float>> six(6);
    six[0] = halve(mix.kick);
    six[2] = halve(mix.hat);
    six[3] = halve(mix.bass);
    return json::Result<std::vector<std::vector<float>>>(std::move(six));
  };
  return api;
}

TEST(Selftest, StemsItemJudgesTheMatches) {
  StemsMix mix = stems_mix();
  StemsApi api = matching_stems();
  ItemOutcome o = stems_item(api);
  EXPECT_TRUE(o.passed) << o.detail;
  EXPECT_NE(o.detail.find("· kick 1.00 · bass 1.00 · hi-hat 1.00 (match, 1 = perfect)"), std::string::npos) << o.detail;

  // All six outputs are now the whole mix, so each holds the other sounds too and the match must
  // fall below the bound.
  api.separate = [&](std::vector<float>, std::vector<float>, unsigned) {
    std::vector<std::vector<float>> six(6, halve(mix.mix));
    return json::Result<std::vector<std::vector<float>>>(std::move(six));
  };
  EXPECT_FALSE(stems_item(api).passed);  // the mix itself is no stem
  api.load = [](const std::filesystem::path&) { return std::optional<std::string>("bad model"); };
  // The loader's error text becomes the item's detail as it is. A StemsApi with nothing set reads
  // like a program without a model.
  EXPECT_EQ(stems_item(api).detail, "bad model");
  EXPECT_EQ(stems_item(StemsApi{}).detail, "models/htdemucs.onnx not found next to the program");
}

// The split's time is the split's alone, not the model's unloading after it.
TEST(Selftest, SplitTimeLeavesOutTheUnload) {
  StemsApi api = matching_stems();
  bool unloaded = false;
  api.unload = [&] {
    // Longer than the 2.0 s bound checked below, so counting the unload in the split's time would
    // fail the test at 2.5 s or more.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    unloaded = true;
  };
  const ItemOutcome o = stems_item(api);
  EXPECT_TRUE(unloaded);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(o.detail, m, std::regex(R"(split in (\d+\.\d) s)"))) << o.detail;
  EXPECT_LT(std::stod(m[1].str()), 2.0) << o.detail;
}

// Every item passing ends with "ALL OK".
TEST(Selftest, EveryItemPassingEndsAllOk) {
  SelftestParts parts;
  // Only the composition reader and the stems functions are replaced; the other items run as they
  // are. INFO lines do not stand in the way of "ALL OK".
  parts.read_composition = [](const json::Value&) {
    return json::Result<CompositionFacts>(CompositionFacts{{"strobe", "strobe2"}, 1, 1});
  };
  parts.stems = matching_stems();
  const SelftestResult r = run_selftest(parts);
  EXPECT_EQ(r.failed, 0u) << r.text;
  const std::vector<std::string> lines = lines_of(r.text);
  ASSERT_EQ(lines.size(), 13u) << r.text;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i)
    EXPECT_TRUE(lines[i].starts_with("OK    ") || lines[i].starts_with("INFO  ")) << lines[i];
  EXPECT_EQ(lines.back(), "ALL OK");
}

TEST(Selftest, ShowClockFollowsAndJumps) {
  const ItemOutcome o = show_clock_item();
  EXPECT_TRUE(o.passed) << o.detail;
  // The pattern sets the bound: an error from 0.00 to 0.39 ms passes, and the clock must also have
  // followed the jump.
  EXPECT_TRUE(std::regex_match(o.detail, std::regex(R"(error 0\.[0-3]\d ms, jump followed)"))) << o.detail;
}

// The file-write item leaves nothing in the temporary folder, also when it fails.
TEST(Selftest, FileWriteCleansUp) {
  TempDir tmp;
  const char* old = std::getenv("TMPDIR");
  // Copied before TMPDIR is changed, since setenv may invalidate the text getenv returned.
  // Afterwards `old` only tells whether the variable was set, so an unset one is unset again and
  // not left empty.
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  const ItemOutcome ok = file_write_item();
  EXPECT_TRUE(ok.passed) << ok.detail;
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  // A folder where the file should go makes the write fail.
  std::filesystem::create_directories(tmp.path() / ("tavrik-selftest-" + std::to_string(::getpid())) / "x.json" / "in");
  // The folder name holds this process's id, so the item meets the planted directory in place of
  // its file. The cleanup has to remove that directory and its content too.
  const ItemOutcome failed = file_write_item();
  EXPECT_FALSE(failed.passed);
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  if (old)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

// The signals are the ones the thresholds were set for.
TEST(Selftest, Signals) {
  std::vector<float> loop = drum_loop();
  // 30 s at 44,100 samples a second.
  ASSERT_EQ(loop.size(), 1323000u);
  std::vector<std::uint8_t> wav = wav_16bit_mono(loop, kSignalRate);
  // Two bytes for each of the 1,323,000 samples plus a header of 44. The size field inside,
  // little-endian, leaves out the first eight bytes: 2,646,044 - 8 = 2,646,036.
  ASSERT_EQ(wav.size(), 2646044u);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  EXPECT_EQ(wav[4] | wav[5] << 8 | wav[6] << 16 | wav[7] << 24, 2646036);
  EXPECT_EQ(loop[22050], 0.0f);  // the first kick starts at 0.5 s
  EXPECT_NE(loop[22051], 0.0f);
  StemsMix m = stems_mix();
  // 8 s at 44,100 samples a second. The mix is the plain sum of its three sources, without
  // scaling.
  ASSERT_EQ(m.mix.size(), 352800u);
  EXPECT_FLOAT_EQ(m.mix[30000], m.kick[30000] + m.bass[30000] + m.hat[30000]);
  // The bass is silent up to 0.25 s, which is sample 11,025. The checks look one sample to either
  // side of it.
  EXPECT_EQ(m.bass[11024], 0.0f);
  EXPECT_NE(m.bass[11026], 0.0f);
}

}  // namespace
