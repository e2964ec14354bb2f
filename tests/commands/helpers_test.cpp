/*
 * Checks the functions behind the page's commands by calling them directly, without the
 * dispatcher: reading input files, reducing audio for the preview, carrying a preview run on or
 * starting it anew, importing pads with their keys, and the length of a test press. Most tests
 * walk a table of cases whose rows hold input and expected result. The audio tests share one path:
 * ramp() makes the input, reduce() runs the reduction and parses its bytes, and scaled() turns an
 * expected float into the sample it must become.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "engine/pads_import.h"
#include "commands/preview_run.h"
#include "commands/raw_audio.h"
#include "commands/read_input.h"
#include "engine/midi_keys.h"
#include "fire/page_press.h"
#include "model/song_doc.h"
#include "support/temp_dir.h"

namespace {

using namespace tavrik;
using namespace tavrik::commands;

// ---- reading files named by the page ----

TEST(ReadInput, ReadsRegularFilesWhole) {
  TempDir dir;
  dir.write("a.wav", std::string("abc"));
  // An empty file is a good read of no bytes, not an error.
  dir.write("empty", "");
  auto a = read_input_file((dir.path() / "a.wav").string());
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(std::string(a->begin(), a->end()), "abc");
  auto e = read_input_file((dir.path() / "empty").string());
  ASSERT_TRUE(e) << e.error();
  EXPECT_TRUE(e->empty());
  // A link to a regular file is read through.
  std::filesystem::create_symlink(dir.path() / "a.wav", dir.path() / "link");
  EXPECT_TRUE(read_input_file((dir.path() / "link").string()));
}

// Finding the end of a file read at its own size never copies it into a
// larger buffer; a file that grows while it is read is still read whole.
TEST(ReadInput, ReadsAFileOnceIntoRoomOfItsSize) {
  TempDir dir;
  // 3 MiB, large enough that a buffer grown in steps would most likely end with spare room.
  const std::string big(3u << 20, 'b');
  dir.write("big", big);
  auto r = read_input_file((dir.path() / "big").string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->size(), big.size());
  // Capacity equal to size shows that no room was left over from growing the buffer.
  EXPECT_EQ(r->capacity(), big.size());
  // /proc files state a size of 0 and hold more.
  auto grown = read_input_file("/proc/self/status");
  ASSERT_TRUE(grown) << grown.error();
  EXPECT_NE(std::string(grown->begin(), grown->end()).find("VmHWM"), std::string::npos);
  // The stated size of 0 is within the limit of 10, so the refusal has to come from counting the
  // bytes actually read.
  EXPECT_FALSE(read_input_file("/proc/self/status", 10));
}

TEST(ReadInput, RefusesWhatIsNoRegularFile) {
  TempDir dir;
  const std::string fifo = (dir.path() / "pipe").string();
  // Opening a FIFO for reading normally blocks until a writer comes, so a plain open would hang
  // the test here.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path, error;
  };
  const Case cases[] = {
      {dir.path().string(), "not a regular file: is a folder"},
      {fifo, "not a regular file: is a FIFO"},  // returns at once though nobody writes
      {"/dev/zero", "not a regular file: is a device"},
      {(dir.path() / "missing").string(), "No such file or directory"},
      {"", "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = read_input_file(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.error) << c.path;
  }
}

TEST(ReadInput, RefusesFilesAboveTheLimit) {
  TempDir dir;
  dir.write("f", std::string(11, 'x'));
  const std::string f = (dir.path() / "f").string();
  // The limit itself is still allowed: 11 bytes pass at 11 and are refused at 10.
  EXPECT_TRUE(read_input_file(f, 11));
  auto r = read_input_file(f, 10);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "file too large: 11 bytes, at most 10 are read");
  // 2 to the power of 31, which is 2 GiB.
  EXPECT_EQ(kMaxInputFile, 2147483648u);
}

TEST(ReadInput, FileNameIsTheLastComponent) {
  struct Case {
    std::string path, name;
  };
  // A trailing slash or "/." is skipped, so "/music/x.flac/." still gives "x.flac". Paths ending
  // in "..", the root, "." and the empty path have no name. A byte that is not UTF-8 comes back as
  // the replacement character, the bytes ef bf bd.
  const Case cases[] = {
      {"/music/a b.mp3", "a b.mp3"}, {"song.wav", "song.wav"}, {"/music/dir/", "dir"},
      {"/music/x.flac/.", "x.flac"}, {"/music/..", ""},         {"/", ""},
      {".", ""},                     {"", ""},                   {"/a/\xff.wav", "\xef\xbf\xbd.wav"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_file_name(c.path), c.name) << c.path;
}

// ---- the preview's reduction to 22,050 Hz ----

struct Raw {
  // Rate and count as the header states them; `samples` holds what really follows, so the two can
  // be compared.
  std::uint32_t rate = 0, count = 0;
  std::vector<std::int16_t> samples;
};

// Takes a preview body apart: two little-endian 32-bit numbers, rate and count, then 16-bit
// samples. A rate of 22050 is 0x5622 and so arrives as the bytes 22 56 00 00.
Raw parse_raw(const std::vector<std::uint8_t>& b) {
  Raw r;
  EXPECT_GE(b.size(), 8u);
  for (int i = 0; i < 4; ++i) r.rate |= std::uint32_t{b[i]} << (8 * i);
  for (int i = 0; i < 4; ++i) r.count |= std::uint32_t{b[4 + i]} << (8 * i);
  // The body must end exactly with the last counted sample: 50 samples make 108 bytes.
  EXPECT_EQ(b.size(), 8 + 2 * std::size_t{r.count});
  for (std::size_t i = 8; i + 1 < b.size(); i += 2)
    r.samples.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(b[i] | (b[i + 1] << 8))));
  return r;
}

// Reduces a whole song. A failure is recorded here and gives an empty Raw, so the caller's own
// checks fail too instead of reading a result that is not there.
Raw reduce(const std::vector<float>& x, std::uint32_t rate) {
  auto body = preview_body(x, rate);
  EXPECT_TRUE(body) << body.error();
  return body ? parse_raw(*body) : Raw{};
}

// Clips first, then cuts toward zero: 0.5 gives 16383.5 and so 16383. Scaling by 32767 on both
// sides means that -1.0 gives -32767 and -32768 does not occur.
std::int16_t scaled(float v) { return static_cast<std::int16_t>(std::clamp(v, -1.0f, 1.0f) * 32767.0f); }

// A sawtooth that starts again every 200 samples. Neighbours differ, so averaging the wrong inputs
// shows in the result, and with the lengths and scales used here the values stay within -1 and 1,
// so clipping hides nothing.
std::vector<float> ramp(std::size_t n, float scale) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = scale * static_cast<float>(i % 200) - 0.5f;
  return x;
}

TEST(PreviewBody, Rate44100AveragesThreeAroundEachPosition) {
  std::vector<float> x = ramp(100, 0.01f);
  Raw r = reduce(x, 44100);
  EXPECT_EQ(r.rate, 22050u);
  ASSERT_EQ(r.count, 50u);
  // The step is 2, so output i sits at input 2i and takes one neighbour on each side. Output 0 has
  // no left neighbour and divides by 2, not 3. The sum runs from zero, left to right, since
  // another order may round differently.
  EXPECT_EQ(r.samples[0], scaled((0.0f + x[0] + x[1]) / 2.0f));
  EXPECT_EQ(r.samples[1], scaled((0.0f + x[1] + x[2] + x[3]) / 3.0f));
  // Position 98, whose right neighbour 99 is the last input, so all three are there.
  EXPECT_EQ(r.samples[49], scaled((0.0f + x[97] + x[98] + x[99]) / 3.0f));
}

TEST(PreviewBody, Rate48000TruncatesTheCount) {
  std::vector<float> x = ramp(48000, 0.004f);
  Raw r = reduce(x, 48000);
  // One second would make 22050 samples on paper, but the floating-point quotient falls just short
  // and is cut, not rounded.
  ASSERT_EQ(r.count, 22049u);
  EXPECT_EQ(r.samples[0], scaled((0.0f + x[0] + x[1]) / 2.0f));
  // Output 1 sits at floor(48000 / 22050) = 2: inputs 1 to 3.
  EXPECT_EQ(r.samples[1], scaled((0.0f + x[1] + x[2] + x[3]) / 3.0f));
}

TEST(PreviewBody, Rate22050PassesSamplesThroughScaled) {
  // At a step of 1 nothing is averaged; 1.5 and -2.0 lie outside the range and are clipped.
  Raw r = reduce({0.5f, -1.0f, 1.5f, 0.0f, -2.0f}, 22050);
  ASSERT_EQ(r.count, 5u);
  EXPECT_EQ(r.samples, (std::vector<std::int16_t>{16383, -32767, 32767, 0, -32767}));
}

TEST(PreviewBody, Rate8000RepeatsInputSamples) {
  std::vector<float> x = ramp(8000, 0.005f);
  Raw r = reduce(x, 8000);
  ASSERT_EQ(r.count, 22050u);
  const double step = 8000.0 / 22050.0;
  // The step is about 0.363, so outputs 0 to 2 all read input 0, output 3 (at 1.09) reads input 1,
  // and output 22049 reads the last input, 7999.
  for (std::size_t i : {0u, 1u, 2u, 3u, 1000u, 22049u})
    EXPECT_EQ(r.samples[i], scaled(x[static_cast<std::size_t>(static_cast<double>(i) * step)])) << i;
}

TEST(PreviewBody, Rate96000UsesFiveSamplesAndEdgeCases) {
  std::vector<float> x = ramp(960, 0.001f);
  Raw r = reduce(x, 96000);
  // The step is about 4.354, so output 10 sits at 43.54, cut to input 43, and averages inputs 41
  // to 45.
  const std::size_t c = static_cast<std::size_t>(10 * (96000.0 / 22050.0));
  float sum = 0.0f;
  for (std::size_t j = c - 2; j <= c + 2; ++j) sum += x[j];
  EXPECT_EQ(r.samples[10], scaled(sum / 5.0f));
  // Fewer samples than one step: only the header.
  Raw one = reduce({0.3f}, 44100);
  EXPECT_EQ(one.count, 0u);
  EXPECT_EQ(one.rate, 22050u);
  // A rate of 0 gives no step to divide by, so it is an error and not an empty preview.
  auto zero = preview_body(std::vector<float>{0.1f}, 0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), "the audio has no sample rate");
}

// A part is the whole preview's samples from `first`, cut at its end, and
// needs only the song's frames within preview_input(part): from the song's
// start, and from the span's start as a decode that seeks gives them.
TEST(PreviewBody, APartIsTheSliceOfTheWholeFromTheFramesItNeeds) {
  struct Case {
    std::uint32_t rate;
    std::uint64_t first, count;
    std::uint32_t expect;  // samples in the part
  };
  const double seconds = 2.0;
  // At two seconds the whole has 44100 samples, or 44099 at 48000 Hz, where 30000 onward leaves
  // 14099 of the 20000 asked for. A part that starts at the end, or past it, is empty and not an
  // error.
  const Case cases[] = {
      {44100, 0, 100, 100},      {44100, 1000, 22050, 22050}, {48000, 30000, 20000, 14099},
      {96000, 7, 5, 5},          {22050, 44000, 500, 100},    {8000, 0, 40000, 40000},
      {44100, 44100, 10, 0},     {44100, 90000, 10, 0},       {48000, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " " + std::to_string(c.first) + "+" + std::to_string(c.count));
    std::vector<float> x = ramp(static_cast<std::size_t>(seconds * c.rate), 0.007f);
    const Raw whole = reduce(x, c.rate);
    const InputSpan span = preview_input(PreviewPart{c.first, c.count});
    // Rounded up so that a frame partly inside the span is held, and capped at the song's end.
    const std::size_t end = std::min(x.size(), static_cast<std::size_t>(std::ceil((span.start_s + span.length_s) * c.rate)));
    // Tells preview_body whether the held frames reach the song's end or merely stop where the
    // span does.
    const bool to_end = end == x.size();
    // The min() matters for a part past the end: sample 90000 lies about 4 seconds into a song of
    // 2, and `end - x0` must not drop below zero.
    for (const std::size_t x0 : {std::size_t{0}, std::min(end, static_cast<std::size_t>(span.start_s * c.rate))}) {
      SCOPED_TRACE(x0);
      const std::span<const float> held(x.data() + x0, end - x0);
      // x0 says which frame of the song the held ones begin with, so positions still count from
      // the song's start.
      auto body = preview_body(held, c.rate, PreviewPart{c.first, c.count}, x0, to_end);
      ASSERT_TRUE(body) << body.error();
      const Raw part = parse_raw(*body);
      EXPECT_EQ(part.rate, 22050u);
      ASSERT_EQ(part.count, c.expect);
      // Capped because a `first` of 90000 would put the iterator beyond the whole's samples.
      const auto from = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(c.first, whole.samples.size()));
      EXPECT_EQ(part.samples,
                std::vector<std::int16_t>(whole.samples.begin() + from, whole.samples.begin() + from + c.expect));
    }
  }
  // A default part has no end, so its input has none either, even when it starts at a later
  // sample.
  EXPECT_TRUE(std::isinf(preview_input(PreviewPart{}).length_s));
  EXPECT_TRUE(std::isinf(preview_input(PreviewPart{500, PreviewPart{}.count}).length_s));
}

// ---- a position handed over while the preview plays ----

TEST(PreviewRun, ACorrectionAlongTheRunKeepsItsStart) {
  // Running since engine second 10 from song second 2: at engine second 12 its line is at 4.
  const PreviewState running{"a", 2.0, 10.0, 2.0, true, true, std::nullopt};
  const PreviewState corrected{"a", 5.0, 13.0, 2.0, true, true, 11.0};  // corrected once already
  const PreviewState resumed{"a", 3.0, 11.0, 3.0, true, true, std::nullopt, true};  // taken up under way
  // The output stood still at song second 4 since engine second 12.
  const PreviewState still{"a", 4.0, 12.0, 2.0, true, true, 10.0, false, true};
  struct Case {
    const char* name;
    PreviewState now;
    PreviewState asked;
    bool along;
    bool continued;
    double from;  // fired from
  };
  // The running line is at 4 at engine second 12. A position close to it continues the run and
  // keeps its `from` of 2. Being 0.3 ahead or 0.4 back starts a new run, which fires from the
  // later of the asked position and the old line: 4.3 for 4.3, but 4.0 for 3.6, as what lies
  // before 4 has been passed. Another song has no old line to respect and fires from 3.0. When not
  // marked along, or stopped, the asked `from` is taken as it is.
  const Case cases[] = {
      {"20 ms back", running, {"a", 3.98, 12.0, 2.0, true, true, {}}, true, true, 2.0},
      {"20 ms ahead", running, {"a", 4.02, 12.0, 2.0, true, true, {}}, true, true, 2.0},
      {"again", corrected, {"a", 6.01, 14.0, 2.0, true, true, {}}, true, true, 2.0},
      {"not marked along", running, {"a", 4.0, 12.0, 2.0, true, true, {}}, false, false, 2.0},
      // A new run along the Listen fires nothing heard, nor what the run before it sent.
      {"beyond the bound ahead", running, {"a", 4.3, 12.0, 2.0, true, true, {}}, true, false, 4.3},
      {"beyond the bound back", running, {"a", 3.6, 12.0, 2.0, true, true, {}}, true, false, 4.0},
      {"a later point to fire from", running, {"a", 4.0, 12.0, 3.9, true, true, {}}, true, true, 2.0},
      {"an earlier point to fire from", running, {"a", 4.0, 12.0, 1.0, true, true, {}}, true, false, 4.0},
      {"another song", running, {"b", 3.0, 12.0, 2.0, true, true, {}}, true, false, 3.0},
      {"fire switched", running, {"a", 3.5, 12.0, 2.0, true, false, {}}, true, false, 4.0},
      {"stopped", running, {"a", 4.0, 12.0, 2.0, false, true, {}}, true, false, 2.0},
      {"nothing running", {"a", 2.0, 10.0, 2.0, false, true, {}}, {"a", 4.0, 12.0, 2.0, true, true, {}}, true, false,
       4.0},
      {"a program started again", PreviewState{}, {"a", 4.0, 12.0, 3.5, true, true, {}}, true, false, 4.0},
      {"a resumed run corrected", resumed, {"a", 5.01, 13.0, 3.0, true, true, {}}, true, true, 3.0},
      {"standing still", running, {"a", 3.99, 12.0, 2.0, true, true, {}, false, true}, true, true, 2.0},
      {"going on where it stood", still, {"a", 4.01, 12.5, 2.0, true, true, {}}, true, true, 2.0},
      {"going on a step back from where it stood", still, {"a", 3.7, 12.5, 2.0, true, true, {}}, true, false, 4.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as the opposite of the expected value, so a call that leaves it unset fails.
    bool continued = !c.continued;
    const PreviewState next = next_preview(c.now, c.asked, c.along, continued);
    EXPECT_EQ(continued, c.continued);
    EXPECT_EQ(next.t, c.asked.t);
    EXPECT_EQ(next.at, c.asked.at);
    EXPECT_EQ(next.still, c.asked.still);
    EXPECT_EQ(next.from, c.from);
    // A run keeps the engine second it began at through all corrections: 10 from `at` at the first
    // one, 11 from run_at for the run already corrected. A new run has none yet.
    EXPECT_EQ(next.run_at, c.continued ? std::optional<double>(c.now.run_at.value_or(c.now.at)) : std::nullopt);
    // A position along a Listen that starts a run takes the Listen up under way.
    EXPECT_EQ(next.resumed, c.continued ? c.now.resumed : c.along);
  }
}

// ---- importing a pads file ----

SongDoc doc_of(std::string_view text) {
  auto d = read_song_doc_text(text);
  EXPECT_TRUE(d) << d.error();
  return d ? *d : SongDoc{};
}

TEST(PadsImport, TakesPadsAndTheTempoOnlyFromTheSameSong) {
  SongDoc receiving = doc_of(R"({"hash":"1111111111111111","name":"r","duration":30,"bpm":120,"beatsPerBar":3,
      "downbeatShift":1,"path":"/r.wav","file":"f","fileSig":"s","pads":[{"id":"old"}]})");
  SongDoc file = doc_of(R"({"hash":"2222222222222222","name":"x","bpm":90,"beatsPerBar":4,"downbeatShift":2,
      "path":"/x.wav","pads":[{"id":"p1","name":"new"}]})");
  SongDoc other = imported_doc(receiving, file);
  ASSERT_EQ(other.pads.size(), 1u);
  EXPECT_EQ(other.pads[0].name, "new");
  // Built from the receiving song with just the pads exchanged, so comparing whole documents
  // catches any other field that came across.
  SongDoc expect = receiving;
  expect.pads = file.pads;
  EXPECT_EQ(other, expect);

  // With equal hashes the file speaks of the same audio, so its tempo, beats per bar and downbeat
  // shift hold here too. Name, path and duration stay the receiver's.
  file.hash = receiving.hash;
  SongDoc same = imported_doc(receiving, file);
  EXPECT_EQ(same.bpm, std::optional<double>(90));
  EXPECT_EQ(same.beatsPerBar, 4);
  EXPECT_EQ(same.downbeatShift, 2);
  EXPECT_EQ(same.name, "r");
  EXPECT_EQ(same.path, "/r.wav");
  EXPECT_EQ(same.duration, 30);
}

TEST(PadsImport, RecordsKeysOfPadAndSwapTargetsAndRefusesKeysOfOthers) {
  SongDoc doc = doc_of(R"({"pads":[
      {"id":"p1","targets":[{"id":"t1","key":"n:16:40"},{"id":"t2","key":"n:5:7"},{"id":"t3","key":"bad"},
                            {"id":"t4","key":"n:16:40"}],
       "swaps":[{"id":"w1","targets":[{"id":"t1","key":"n:16:41"},{"id":"t2","key":"n:016:050"}]}]},
      {"id":"","targets":[{"id":"t1","key":"n:16:42"}]}]})");
  // Maps a target to the key it holds. The name is the song's hash, the pad's id, the swap's id if
  // there is one, and the target's id, so the two targets called t1 in p1 and its swap w1 stay
  // apart.
  std::map<std::string, std::string> keys{
      {"aaaaaaaaaaaaaaaa/p1/t1", "n:1:1"},   // the target's own old key: replaced
      {"bbbbbbbbbbbbbbbb/p1/t2", "n:5:7"},   // another song's target holds n:5:7
      {"bbbbbbbbbbbbbbbb/p9/t9", "n:16:50"}, // the same note, spelt otherwise
  };
  // Changes both arguments: refused keys are emptied in `doc`, and accepted ones are entered in
  // `keys`.
  take_over_keys("aaaaaaaaaaaaaaaa", doc, keys);
  const auto& t = doc.pads[0].targets;
  EXPECT_EQ(t[0].key, "n:16:40");
  EXPECT_EQ(t[1].key, "");     // taken by another target: the store gives a fresh key
  EXPECT_EQ(t[2].key, "bad");  // not a key: left to the store
  EXPECT_EQ(t[3].key, "");     // the same key twice in the file: only the first keeps it
  EXPECT_EQ(doc.pads[0].swaps[0].targets[0].key, "n:16:41");
  // "n:016:050" means the same numbers as the "n:16:50" another song holds, so keys are compared
  // by value and not by spelling.
  EXPECT_EQ(doc.pads[0].swaps[0].targets[1].key, "");
  EXPECT_EQ(doc.pads[1].targets[0].key, "n:16:42");
  // Only accepted keys are entered: t2, t3, t4 and the swap's t2 have no entry. The other song's
  // entries are untouched, and a pad with an empty id leaves an empty part between two slashes.
  const std::map<std::string, std::string> expect{
      {"aaaaaaaaaaaaaaaa/p1/t1", "n:16:40"},
      {"aaaaaaaaaaaaaaaa/p1/w1/t1", "n:16:41"},
      {"aaaaaaaaaaaaaaaa//t1", "n:16:42"},
      {"bbbbbbbbbbbbbbbb/p1/t2", "n:5:7"},
      {"bbbbbbbbbbbbbbbb/p9/t9", "n:16:50"},
  };
  EXPECT_EQ(keys, expect);
}

}  // namespace

namespace {

TEST(TestPress, HoldLengths) {
  tavrik::Pad pad;
  // Below the shortest hold a pad gets, so the case without a flash value shows it raised to 20.
  pad.flashMs = 5;
  struct Case {
    std::optional<std::uint32_t> flash;
    const tavrik::Pad* pad;
    std::uint32_t hold;
  };
  // A given flash value wins over the pad's own, and 60 is used when there is neither. The hold
  // never exceeds 60000 ms. The lower bound of 20 applies just with a pad: 0 stays 0 without one
  // and becomes 20 with one.
  const Case cases[] = {
      {std::nullopt, nullptr, 60}, {0u, nullptr, 0},     {250u, nullptr, 250},
      {100000u, nullptr, 60000},   {std::nullopt, &pad, 20}, {21u, &pad, 21},
      {4294967295u, &pad, 60000},  {0u, &pad, 20},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tavrik::test_hold_ms(c.flash, c.pad), c.hold) << c.flash.value_or(-1) << " " << (c.pad != nullptr);
}

}  // namespace
