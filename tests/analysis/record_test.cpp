/*
 * Pins the JSON form of an analysis record: the exact bytes written, what the reader accepts or
 * refuses, and when a cached record may be used again. Most tests start from one short record and
 * its known text, which are altered in one place at a time, so a failure points to a single rule.
 * A second record with filled lists goes out to text and back. The last tests compare two ways of
 * writing the same record, directly and through a value tree, which must agree byte for byte.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis/analysis.h"

using namespace tavrik;

namespace {

// Key order, the absence of spaces and the ".0" on whole floating-point numbers are all part of
// the expected bytes. The reading tests cut pieces out of this text by exact match, so a change
// here can leave their patterns without a match.
const std::string kShortText =
    R"({"version":4,"duration":0.03,"sr":44100,"bpm":120.0,"beatsPerBar":4,"tempo":[],"beats":[],"hits":[],)"
    R"("sections":[],"wave":{"dt":0.01,"peak":[0,128,255],"low":[],"mid":[],"high":[]},"tookMs":0,"events":[],)"
    R"("vocals":false})";

// Sets just the fields that differ from a fresh Analysis; version 4, 120 BPM, 4 beats per bar and
// the wave's 0.01 s step come from the defaults. Changing a default therefore breaks the
// comparison with kShortText.
Analysis short_record() {
  Analysis a;
  a.duration = 0.03;
  a.sr = 44100;
  a.wave.peak = {0, 128, 255};
  return a;
}

// Fills every list and moves bpm, beatsPerBar, tookMs and vocals off their defaults, so that a
// field lost in writing or reading shows up as a difference.
Analysis full_record() {
  Analysis a;
  a.duration = 181.5;
  a.sr = 48000;
  a.bpm = 128.0;
  a.beatsPerBar = 3;
  a.tempo = {{0.0, 90.0, 128.0, true, 2.5}, {90.0, 181.5, 127.5, false, 99.0}};
  a.beats = {{0.1, -1, 3, 0.25f}, {0.57, 0, 1, 1.0f}};
  a.hits = {{12.345, HitKind::Kick, 0.8f, 0.0f, 1.0f, 24.0}, {13.0, HitKind::Vocal, 0.1f, 0.3f, 0.2f, 25.5}};
  // A section takes its kind last, while an event below takes it first; the braces follow the
  // order of the struct's members.
  a.sections = {{0.0, 30.0, 2, -9.5f, SectionKind::Intro}, {30.0, 181.5, 5, 0.0f, SectionKind::Break}};
  a.events = {{EventKind::Build, 20.0, 30.0, 0.7f}, {EventKind::Fill, 60.0, 61.0, 0.4f}};
  // The four byte lists come first and the step last, unlike the text, where dt leads the wave.
  a.wave = {{1, 2}, {3, 4}, {5, 6}, {7, 8}, 0.01};
  a.tookMs = 1234;
  a.vocals = true;
  return a;
}

TEST(AnalysisRecord, WritesTheShortRecordExactly) {
  const std::string text = write_analysis_json(short_record());
  EXPECT_EQ(text, kShortText);
  // The size is checked apart from the text, so an edit made to both the writer and kShortText
  // still has to be confirmed here.
  EXPECT_EQ(text.size(), 218u);
  auto back = read_analysis_json(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, short_record());
}

TEST(AnalysisRecord, WritesHitsAndFloatsAtTheirOwnWidth) {
  Analysis a = short_record();
  a.bpm = 128;
  a.hits = {{12.345, HitKind::Kick, 0.8f, 0.0f, 1.0f, 24.0}};
  a.beats = {{1.5, -1, 2, 0.8f}};
  const std::string text = write_analysis_json(a);
  // A 32-bit 0.8 widened to 64 bits would print as 0.800000011920929; it must be written with the
  // shortest digits that identify it as a float. The doubles t and b keep their own precision.
  EXPECT_NE(text.find(R"("hits":[{"t":12.345,"kind":"kick","s":0.8,"a":0.0,"p":1.0,"b":24.0}])"), std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("beats":[{"t":1.5,"bar":-1,"n":2,"s":0.8}])"), std::string::npos) << text;
  // The value was assigned as an integer, but the field is a double, so the fraction is still
  // written.
  EXPECT_NE(text.find(R"("bpm":128.0)"), std::string::npos) << text;
}

// Strengths such as 0.8 and 0.3 have no exact binary form, so equality holds only if the written
// digits lead back to the same float. Writing the read record again must also give the same bytes.
TEST(AnalysisRecord, FullRecordRoundTrips) {
  const Analysis a = full_record();
  auto back = read_analysis_json(write_analysis_json(a));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, a);
  EXPECT_EQ(write_analysis_json(*back), write_analysis_json(a));
}

// The short record with one part of its text replaced.
std::string with(const std::string& from, const std::string& to) {
  // Works on a copy and replaces the first match only. If nothing matches, the expectation records
  // which pattern was missing, and replace then throws std::out_of_range because its position is
  // npos, so a stale pattern cannot pass as a valid case.
  std::string t = kShortText;
  const auto at = t.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return t.replace(at, from.size(), to);
}

TEST(AnalysisRecord, ReadingRules) {
  const std::string hit_obj = R"("hits":[{"t":12.5,"kind":"kick","s":0.8,"a":0.0,"p":1.0,"b":24.0}])";
  struct Case {
    const char* label;
    std::string text;
    bool ok;
  };
  // Each case changes one thing. Keys may come in any order and unknown ones are skipped with all
  // they contain, but a repeated key is an error. Only events and vocals may be left out; tookMs
  // may not. Integer fields refuse a fraction even when it is zero, so n as 1.0 fails, while
  // floating-point fields accept plain integers. Objects may also be given as arrays in field
  // order, where again just the trailing events and vocals can be absent.
  const std::vector<Case> cases{
      {"whitespace around", " \t\r\n" + kShortText + "\n ", true},
      {"bpm without fraction", with(R"("bpm":120.0)", R"("bpm":128)"), true},
      {"no events and vocals", with(R"(,"events":[],"vocals":false)", ""), true},
      {"no tookMs", with(R"("tookMs":0,)", ""), false},
      {"unknown key with nested value", with(R"("sr":44100,)", R"("sr":44100,"extra":{"a":[1,{"b":[]}]},)"), true},
      {"bpm twice", with(R"("bpm":120.0,)", R"("bpm":120.0,"bpm":121.0,)"), false},
      {"keys in another order", with(R"("version":4,"duration":0.03,)", R"("duration":0.03,"version":4,)"), true},
      {"hit kind object", with(R"("hits":[])", R"("hits":[{"t":1,"kind":{"kick":null},"s":0,"a":0,"p":0,"b":0}])"),
       true},
      {"hit kind capitalised", with(R"("hits":[])", R"("hits":[{"t":1,"kind":"Kick","s":0,"a":0,"p":0,"b":0}])"),
       false},
      {"hit kind object with a value", with(R"("hits":[])", R"("hits":[{"t":1,"kind":{"kick":1},"s":0,"a":0,"p":0,"b":0}])"),
       false},
      {"event kind break", with(R"("events":[])", R"("events":[{"kind":"break","start":0,"end":1,"s":0}])"), false},
      {"event kind cut", with(R"("events":[])", R"("events":[{"kind":"cut","start":0,"end":1,"s":0}])"), true},
      {"section kind break",
       with(R"("sections":[])", R"("sections":[{"start":0,"end":1,"level":9,"db":0,"kind":"break"}])"), true},
      {"n as 1.0", with(R"("beats":[])", R"("beats":[{"t":0,"bar":0,"n":1.0,"s":0}])"), false},
      {"n as 256", with(R"("beats":[])", R"("beats":[{"t":0,"bar":0,"n":256,"s":0}])"), false},
      {"bar -1", with(R"("beats":[])", R"("beats":[{"t":0,"bar":-1,"n":1,"s":0}])"), true},
      {"beat without s", with(R"("beats":[])", R"("beats":[{"t":0,"bar":-1,"n":1}])"), false},
      {"strength null", with(R"("events":[])", R"("events":[{"kind":"cut","start":0,"end":1,"s":null}])"), false},
      {"strength as text", with(R"("events":[])", R"("events":[{"kind":"cut","start":0,"end":1,"s":"1"}])"), false},
      {"hit as array", with(R"("hits":[])", R"("hits":[[12.5,"kick",0.8,0.0,1.0,24.0]])"), true},
      {"hit array too short", with(R"("hits":[])", R"("hits":[[12.5,"kick"]])"), false},
      {"hit array too long", with(R"("hits":[])", R"("hits":[[12.5,"kick",0.8,0.0,1.0,24.0,1]])"), false},
      {"wave byte 256", with(R"("peak":[0,128,255])", R"("peak":[0,256])"), false},
      {"wave byte 1.5", with(R"("peak":[0,128,255])", R"("peak":[1.5])"), false},
      {"wave list not an array", with(R"("low":[])", R"("low":{})"), false},
      // Compact byte lists are read at once; anything else by the general reader.
      {"wave bytes with spaces", with(R"("peak":[0,128,255])", R"("peak":[ 0 , 7,255 ])"), true},
      {"wave byte with a leading zero", with(R"("peak":[0,128,255])", R"("peak":[0,07])"), false},
      {"wave byte 00", with(R"("peak":[0,128,255])", R"("peak":[00])"), false},
      {"wave byte 1000", with(R"("peak":[0,128,255])", R"("peak":[1000])"), false},
      {"wave byte 1e1", with(R"("peak":[0,128,255])", R"("peak":[1e1])"), false},
      {"wave byte -0", with(R"("peak":[0,128,255])", R"("peak":[-0])"), false},
      {"wave bytes trailing comma", with(R"("peak":[0,128,255])", R"("peak":[1,])"), false},
      {"wave bytes cut off", R"({"version":4,"wave":{"dt":0.01,"peak":[1,2)", false},
      {"version as float", with(R"("version":4)", R"("version":4.0)"), false},
      {"vocals as number", with(R"("vocals":false)", R"("vocals":0)"), false},
      {"tookMs at its maximum", with(R"("tookMs":0)", R"("tookMs":18446744073709551615)"), true},
      {"tookMs negative", with(R"("tookMs":0)", R"("tookMs":-1)"), false},
      {"analysis as array to tookMs", R"([4,0.03,44100,120.0,4,[],[],[],[],[0.01,[0],[],[],[]],0])", true},
      {"analysis as array to events", R"([4,0.03,44100,120.0,4,[],[],[],[],[0.01,[0],[],[],[]],0,[]])", true},
      {"analysis array too short", R"([4,0.03,44100,120.0,4,[],[],[],[],[0.01,[0],[],[],[]]])", false},
      {"text after the value", kShortText + "x", false},
      {"second value", kShortText + "{}", false},
      {"byte-order mark", "\xEF\xBB\xBF" + kShortText, false},
      {"empty", "", false},
      {"cut off", kShortText.substr(0, 100), false},
  };
  for (const auto& c : cases) {
    // Failure comes back as a result with an error text, not as an exception, so one loop can
    // cover good and bad input alike.
    auto r = read_analysis_json(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.label << ": " << (r ? std::string("read") : r.error());
  }
  // A compact byte list reads as the same list written with spaces.
  auto compact = read_analysis_json(with(R"("peak":[0,128,255])", R"("peak":[0,7,255,10])"));
  // Spaces send this list to the general reader while the compact one takes the fast path; both
  // must yield the same bytes.
  auto spaced = read_analysis_json(with(R"("peak":[0,128,255])", R"("peak":[0, 7, 255, 10])"));
  ASSERT_TRUE(compact && spaced);
  EXPECT_EQ(compact->wave.peak, (std::vector<std::uint8_t>{0, 7, 255, 10}));
  EXPECT_EQ(compact->wave, spaced->wave);
  // Values read as they are, unchecked.
  auto hit = read_analysis_json(with(R"("hits":[])", R"("hits":[[12.5,"kick",0.8,0.0,1.0,24.0]])"));
  ASSERT_TRUE(hit);
  // The array's positions stand for t, kind, s, a, p and b, the same order as the members in the
  // braces.
  EXPECT_EQ(hit->hits, (std::vector<Hit>{{12.5, HitKind::Kick, 0.8f, 0.0f, 1.0f, 24.0}}));
  auto bpm = read_analysis_json(with(R"("bpm":120.0)", R"("bpm":-128)"));
  ASSERT_TRUE(bpm);
  // A negative tempo is kept as given: reading checks form and type, not whether a number makes
  // sense, so callers cannot rely on a positive bpm.
  EXPECT_EQ(bpm->bpm, -128.0);
  // The replacement drops vocals and keeps events, which shows that each of the two can be missing
  // without the other and that vocals then reads as false.
  auto defaults = read_analysis_json(with(R"(,"events":[],"vocals":false)", R"(,"events":[{"kind":"fill","start":1,"end":2,"s":0.5}])"));
  ASSERT_TRUE(defaults);
  EXPECT_FALSE(defaults->vocals);
  EXPECT_EQ(defaults->events.size(), 1u);
}

TEST(AnalysisRecord, NonFiniteValues) {
  // Beyond the 32-bit range a strength reads as an infinity...
  auto big = read_analysis_json(with(R"("events":[])", R"("events":[{"kind":"cut","start":0,"end":1,"s":1e39}])"));
  ASSERT_TRUE(big) << big.error();
  // The largest finite float is about 3.4e38, so 1e39 fits the parser's double but overflows when
  // narrowed. That is no reading error.
  EXPECT_TRUE(std::isinf(big->events[0].s));
  // ...which is written as null, and that file no longer reads.
  const std::string text = write_analysis_json(*big);
  EXPECT_NE(text.find(R"("s":null)"), std::string::npos) << text;
  // JSON has no infinity, and a strength does not accept null, so a record holding such a value
  // can be written but not loaded again.
  EXPECT_FALSE(read_analysis_json(text));

  Analysis a = short_record();
  // NaN compares unequal even to itself, so this record could not be checked with ==; the test
  // looks at the text instead. The infinite duration shows that doubles become null just as floats
  // do.
  a.hits = {{1.0, HitKind::Snare, std::numeric_limits<float>::quiet_NaN(), 0, 0, 0}};
  a.duration = std::numeric_limits<double>::infinity();
  const std::string nan_text = write_analysis_json(a);
  EXPECT_NE(nan_text.find(R"("duration":null)"), std::string::npos);
  EXPECT_FALSE(read_analysis_json(nan_text));
}

TEST(AnalysisCache, ValidityRule) {
  struct Case {
    const char* label;
    std::uint32_t version;
    std::uint8_t record_bpb;
    std::optional<std::uint8_t> doc_bpb;
    bool usable;
  };
  // A record is usable when its version is 4 and its bar length equals the document's after
  // limiting that to 2 to 12. A document asking for 13 thus matches a record made with 12. Without
  // a document the length counts as 4, so a record with 3 is refused.
  const std::vector<Case> cases{
      {"same", 4, 4, 4, true},
      {"another version", 3, 4, 4, false},
      {"another bar length", 4, 4, 3, false},
      {"doc 0 counts 2", 4, 2, 0, true},
      {"doc 1 counts 2", 4, 2, 1, true},
      {"doc 13 counts 12", 4, 12, 13, true},
      {"doc 255 counts 12", 4, 12, 255, true},
      {"no document counts 4", 4, 4, std::nullopt, true},
      {"no document, record 3", 4, 3, std::nullopt, false},
  };
  for (const auto& c : cases) {
    Analysis a = short_record();
    a.version = c.version;
    a.beatsPerBar = c.record_bpb;
    EXPECT_EQ(cached_analysis_usable(a, c.doc_bpb), c.usable) << c.label;
    // The same rule must hold when the record arrives as text, where a refusal shows as an empty
    // optional.
    EXPECT_EQ(read_cached_analysis(write_analysis_json(a), c.doc_bpb).has_value(), c.usable) << c.label;
  }
  // Text that does not parse counts as no cached record, the same answer as for an outdated one,
  // so the caller needs no separate error path.
  EXPECT_FALSE(read_cached_analysis("{", 4));
  EXPECT_FALSE(read_cached_analysis("", std::nullopt));
}

TEST(AnalysisCache, FileAndPath) {
  EXPECT_EQ(analysis_file_path("/data", "00ff00ff00ff00ff"), std::filesystem::path("/data/analyses/00ff00ff00ff00ff.json"));

  std::filesystem::path seen;
  std::string bytes;
  // The function that stores the bytes is passed in, so nothing touches the disk here. It receives
  // the path and the finished text, and an empty optional means success, which is why the result
  // is expected to be false.
  auto ok = write_analysis_file("/d/analyses/x.json", short_record(),
                                [&](const std::filesystem::path& p, std::string_view b) -> std::optional<std::string> {
                                  seen = p;
                                  // The view is copied into a string that outlives the call, since
                                  // the text it points to need not exist afterwards.
                                  bytes = b;
                                  return std::nullopt;
                                });
  EXPECT_FALSE(ok);
  EXPECT_EQ(seen, std::filesystem::path("/d/analyses/x.json"));
  EXPECT_EQ(bytes, kShortText);

  auto failed = write_analysis_file("/d/x.json", short_record(),
                                    [](const std::filesystem::path&, std::string_view) -> std::optional<std::string> {
                                      return std::string("rename failed");
                                    });
  // The writer's message comes back unchanged, so the caller sees the actual cause.
  EXPECT_EQ(failed, std::optional<std::string>("rename failed"));
}

TEST(AnalysisRecord, KeysOfHits) {
  // s, a and p all differ, so a key that read the wrong member would be noticed.
  const Hit h{1.0, HitKind::Onset, 0.4f, 0.9f, 0.1f, 2.0};
  EXPECT_EQ(hit_s_key(h), 0.4f);
  EXPECT_EQ(hit_a_key(h), 0.9f);
  EXPECT_EQ(limit_beats_per_bar(0), 2);
  EXPECT_EQ(limit_beats_per_bar(7), 7);
  EXPECT_EQ(limit_beats_per_bar(300), 12);
}

}  // namespace

#include "analysis/analysis_codecs.h"
#include "json/value_form.h"
#include "model/page_codecs.h"

namespace {

// The page's answers are written part by part from the records; the bytes
// must be those of the record's value tree written as text.
TEST(ValueForm, SameBytesAsTheValueTree) {
  Analysis odd = full_record();
  // The altered values are ones two number writers could easily treat differently: a NaN, a zero
  // with a minus sign and a float small enough to need an exponent.
  odd.hits[1].s = std::numeric_limits<float>::quiet_NaN();  // null in both
  odd.beats[0].t = -0.0;
  odd.sections[0].db = 1e-30f;
  // Analysis{} adds the record with nothing set, where each list is empty.
  const Analysis records[] = {short_record(), full_record(), odd, Analysis{}};
  for (const Analysis& a : records) {
    std::string text;
    json::write_as_value(text, a);
    // Text is compared rather than records, because the NaN would make equal records unequal and
    // == would not tell -0.0 from 0.0.
    EXPECT_EQ(text, json::to_text(json::to_value(a)));
  }
  // A nested list takes the same route: one empty inner list, then two presses that cover both
  // values of the flag.
  const std::vector<std::vector<PressPoint>> presses = {{}, {{1.5, 0.8f, false, 0}, {2.25, 1.0f, true, 3}}};
  std::string text;
  json::write_as_value(text, presses);
  EXPECT_EQ(text, json::to_text(json::to_value(presses)));
}

}  // namespace
