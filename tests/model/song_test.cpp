/*
 * Pins down the written and read forms of song documents: exact JSON bytes, default values, error
 * texts, size limits and file handling. The same JSON goes through a text reader, a value reader
 * and an argument reader, and the resulting records are compared with one another and with the
 * text written back. The constants at the top are therefore in the writer's own key order and
 * number style, and full_doc() joins two of them into the large sample used by the reading, song
 * file and pads file tests. The file tests work in a temporary folder and capture stderr, because
 * the log lines are part of what is checked. Writing goes through a store callback, which lets a
 * test count calls, fake a failure or put the bytes in its own folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "model/song_doc.h"
#include "support/temp_dir.h"

namespace tavrik {
namespace {

// Keys stand in the order in which the writer emits them, and the text is compared byte for byte.
// It also serves as the rule of the second pad in full_doc(), so a changed default has to be
// changed here once.
constexpr std::string_view kDefaultRule =
    R"({"source":"accent","min":0.5,"bars":4,"every":1,"skip":0,"minGapMs":0,"grid":"any","levelMin":1,)"
    R"("levelMax":5,"kinds":[],"ranges":[],"added":[],"removed":[],"pattern":false,"max":1.0,"perBar":0,)"
    R"("pos":[],"snap":false})";

// cueId and address default to null rather than to an empty string; the two are different values,
// and both the reader and the writer keep them apart.
constexpr std::string_view kDefaultTarget =
    R"({"id":"","kind":"","name":"","cueId":null,"address":null,"args":[],"upArgs":[],"host":"","port":0,)"
    R"("key":"","msgs":[],"learned":"","ptype":"","piano":false})";

// Also the expected output for a document whose tempo is NaN, since that is written in the same
// way as an unset one.
constexpr std::string_view kDefaultDoc =
    R"({"hash":"","name":"","duration":0.0,"bpm":null,"beatsPerBar":4,"downbeatShift":0,"pads":[],"path":"",)"
    R"("file":"","fileSig":"","audioSig":""})";

// A song file that uses every feature of the records, in written form.
constexpr std::string_view kFullDoc =
    R"({"hash":"00ff12ab34cd56ef","name":"Tr\u0001ck \"A\" \\ é/ü","duration":212.5,"bpm":127.75,)"
    R"("beatsPerBar":0,"downbeatShift":-1,"pads":[)"
    R"({"id":"p1","name":"Kick","color":"#00ff00","enabled":false,)"
    R"("rule":{"source":"phrase","min":0.45,"bars":8,"every":0,"skip":3,"minGapMs":250,"grid":"sixteenth",)"
    R"("levelMin":0,"levelMax":255,"kinds":["drop","break"],"ranges":[[1.0,2.5],[-3.0,1e+16]],)"
    R"("added":[12.5,3.0],"removed":[1e-6],"pattern":true,"max":2.0,"perBar":2,"pos":[0,1,3],"snap":true},)"
    R"("mode":"float","flashMs":4294967295,"holdBeats":0.25,"floatFrom":0.3,"floatTo":-1.5,"targets":[)"
    R"({"id":"t1","kind":"tc","name":"Cue 1","cueId":"","address":"/composition/layers/1/clips/2/connect",)"
    R"("args":[{"type":"int","value":1},{"type":"float","value":5.0},{"type":"Int","value":null},)"
    R"({"type":"string","value":{"a":[true,false,-7],"b":"x"}}],"upArgs":[{"type":"int","value":0}],)"
    R"("host":" 10.0.0.2 ","port":65535,"key":"n:16:127","msgs":[{"address":"/composition/tempo",)"
    R"("args":[{"type":"float","value":0.5}],"upArgs":[],"kind":"range","choices":-2147483648}],)"
    R"("learned":"{\"note\":60}","ptype":"range","piano":true},)"
    R"({"id":"","kind":"RES","name":"","cueId":null,"address":null,"args":[],"upArgs":[],"host":"","port":0,)"
    R"("key":"","msgs":[],"learned":"","ptype":"","piano":false}],"all":true,"swaps":[)"
    R"({"id":"w1","from":10.0,"to":20.0,"at":[5.0,1.5e-7],"targets":[{"id":"t1","kind":"midi","name":"",)"
    R"("cueId":null,"address":null,"args":[],"upArgs":[],"host":"","port":0,"key":"n:1:0","msgs":[],)"
    R"("learned":"","ptype":"","piano":false}]},{"id":"","from":0.0,"to":0.0,"at":[],"targets":[]}],)"
    R"("spread":"random","spreadBars":0},)"
    R"({"id":"p2","name":"","color":"#ff7a1a","enabled":true,"rule":)";

// kFullDoc stops right after the second pad's "rule": key, so the default rule must be appended
// next, then the rest of that pad and of the document. The result is compared with written output,
// so values added here need the writer's spelling, such as 0.0 for a whole float and 1e+16 for a
// large one.
std::string full_doc() {
  std::string s(kFullDoc);
  s += kDefaultRule;
  // The second pad keeps mostly default values beside the first one's unusual ones. Its spread is
  // "bars" while the default is "turn", so that this variant also makes the round trip.
  s += R"(,"mode":"trigger","flashMs":120,"holdBeats":0.0,"floatFrom":1.0,"floatTo":0.0,"targets":[],)"
       R"("all":false,"swaps":[],"spread":"bars","spreadBars":4}],"path":"/music/a.flac","file":"/x/a.tavrik",)"
       R"("fileSig":"sig","audioSig":"123:1700000000000000000"})";
  return s;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
// parse the caller goes on with a null value, so the first failure printed is the one to look at.
json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << v.error() << " in " << text;
  return v ? *v : json::Value();
}

TEST(SongDoc, DefaultRecordsAreWrittenExactly) {
  EXPECT_EQ(*write_song_doc_json(SongDoc{}), kDefaultDoc);
  EXPECT_EQ(write_pad_rule_json(PadRule{}), kDefaultRule);
  // A default pad spreads by "turn" yet still writes spreadBars 4: the writer does not leave out
  // members that hold their default.
  EXPECT_EQ(write_pad_json(Pad{}), std::string(R"({"id":"","name":"","color":"#ff7a1a","enabled":true,"rule":)") +
                                       std::string(kDefaultRule) +
                                       R"(,"mode":"trigger","flashMs":120,"holdBeats":0.0,"floatFrom":1.0,)"
                                       R"("floatTo":0.0,"targets":[],"all":false,"swaps":[],"spread":"turn",)"
                                       R"("spreadBars":4})");
  std::string t;
  bool first = true;
  // The function appends a key with its array, not a whole object, so the expected text has no
  // braces. With first set to true there is no leading comma either.
  write_targets_json(t, first, {Target{}});
  EXPECT_EQ(t, "\"targets\":[" + std::string(kDefaultTarget) + "]");

  // An empty object lacks all its keys and an empty array all its positions. Both must give the
  // default record, in the text readers and in the pad value reader.
  for (std::string_view empty : {"{}", "[]"}) {
    EXPECT_EQ(*read_song_doc_text(empty), SongDoc{});
    EXPECT_EQ(*read_pad_json(empty), Pad{});
    EXPECT_EQ(*read_pad_rule_json(empty), PadRule{});
    EXPECT_EQ(*read_target_json(empty), Target{});
    EXPECT_EQ(*read_pad_value(parsed(empty)), Pad{});
  }
  // An empty nested rule must equal a missing one, so the rule's own defaults and the pad's
  // default rule may not drift apart.
  EXPECT_EQ(*read_pad_json(R"({"rule":{}})"), *read_pad_json("{}"));
}

// Takes one text through the three readers and back. Byte equality with the source catches a lost
// member, a changed key order or a differently printed number, which comparing records alone could
// miss if reader and writer shared the mistake.
TEST(SongDoc, EveryFeatureReadsAlikeInAllThreeForms) {
  const std::string text = full_doc();
  auto from_text = read_song_doc_text(text);
  // ASSERT rather than EXPECT, because the result is dereferenced from here to the end of the
  // test.
  ASSERT_TRUE(from_text.ok()) << from_text.error();
  EXPECT_EQ(*write_song_doc_json(*from_text), text);

  json::Value v = parsed(text);
  auto from_value = read_song_doc_value(v);
  auto from_arg = read_song_doc_arg(v);
  ASSERT_TRUE(from_value.ok()) << from_value.error();
  ASSERT_TRUE(from_arg.ok()) << from_arg.error();
  EXPECT_EQ(*write_song_doc_json(*from_value), text);
  EXPECT_EQ(*write_song_doc_json(*from_arg), text);
  EXPECT_EQ(*from_value, *from_text);

  // The page's value goes through the text, so 32-bit floats keep their short digits.
  json::Value page = song_doc_to_value(*from_text);
  // Equality with the parsed source means that 0.45 is still 0.45 in the page's value and not the
  // widened float that pad_to_value gives further down.
  EXPECT_EQ(page, v);
  // The prefix is 67 characters long. It shows the sorted order of the value form: audioSig comes
  // first here, while the written text starts with hash.
  EXPECT_EQ(json::to_text(page).substr(0, 67), R"({"audioSig":"123:1700000000000000000","beatsPerBar":0,"bpm":127.75,)");
  EXPECT_EQ(*read_song_doc_value(page), *from_text);
  const SongDoc copy = clone_song_doc(*from_text);
  EXPECT_EQ(copy, *from_text);

  const Pad& p = from_text->pads[0];
  // The member is a 32-bit float, so the expected literal needs its f suffix; the double 0.45
  // would not compare equal.
  EXPECT_EQ(p.rule.min, 0.45f);
  EXPECT_EQ(p.mode, PadMode::Float);
  EXPECT_EQ(p.spread, SpreadMode::Random);
  // The first target has "cueId":"" and the second has null. An empty id must stay present and not
  // collapse into an unset one.
  EXPECT_EQ(p.targets[0].cueId, std::string());
  EXPECT_EQ(p.targets[1].cueId, std::nullopt);
  // The third argument has an explicit null as its value, which reads. Leaving the key out is an
  // error, as the "missing field `value`" case in ArgumentErrorTexts shows.
  EXPECT_EQ(p.targets[0].args[2].value, json::Value());
  // The value form of a pad widens its 32-bit floats exactly and sorts its keys.
  json::Value pv = pad_to_value(p);
  // The float nearest to 0.3 is slightly larger than 0.3, so the expected side must start from
  // 0.3f as well. For 0.45 the nearest float is smaller, which gives the long literal on the next
  // line.
  EXPECT_EQ(pv.get("floatFrom")->as_float(), static_cast<double>(0.3f));
  EXPECT_EQ(pv.get("rule")->get("min")->as_float(), 0.44999998807907104);
  EXPECT_EQ(json::to_text(target_to_value(Target{})),
            R"({"address":null,"args":[],"cueId":null,"host":"","id":"","key":"","kind":"","learned":"",)"
            R"("msgs":[],"name":"","piano":false,"port":0,"ptype":"","upArgs":[]})");
}

// Lists unusual but accepted input. Each case goes through the text and the value reader, which
// must agree on the whole record.
TEST(SongDoc, ShapesThatRead) {
  struct Case {
    std::string_view doc;
    std::string_view written_start;  // the beginning of the written document
  };
  // A record may be an array in field order, with missing trailing fields taking their defaults:
  // ["p1","Kick"] sets id and name and leaves the colour at #ff7a1a. Unknown keys are skipped, and
  // since case matters, "Color" counts as unknown. An integer is fine for a float field, so 120 is
  // written back as 120.0. An enum value may also be a map with one key and null, as in
  // {"bars":null}.
  const Case cases[] = {
      {R"(["00ff12ab34cd56ef","A",200])", R"({"hash":"00ff12ab34cd56ef","name":"A","duration":200.0,"bpm":null,)"},
      {R"({"bpm":120,"zzz":{"deep":[1]}})", R"({"hash":"","name":"","duration":0.0,"bpm":120.0,"beatsPerBar":4,)"},
      {R"({"bpm":null,"beatsPerBar":0})", R"({"hash":"","name":"","duration":0.0,"bpm":null,"beatsPerBar":0,)"},
      {R"({"pads":[["p1","Kick"]]})", R"({"hash":"","name":"","duration":0.0,"bpm":null,"beatsPerBar":4,)"
                                      R"("downbeatShift":0,"pads":[{"id":"p1","name":"Kick","color":"#ff7a1a",)"},
      {R"({"pads":[{"rule":["kick",0.3],"spread":{"bars":null},"Color":"#000000"}]})",
       R"({"hash":"","name":"","duration":0.0,"bpm":null,"beatsPerBar":4,"downbeatShift":0,"pads":[{"id":"",)"
       R"("name":"","color":"#ff7a1a","enabled":true,"rule":{"source":"kick","min":0.3,)"},
  };
  for (const auto& c : cases) {
    auto t = read_song_doc_text(c.doc);
    auto v = read_song_doc_value(parsed(c.doc));
    ASSERT_TRUE(t.ok()) << c.doc << ": " << t.error();
    ASSERT_TRUE(v.ok()) << c.doc << ": " << v.error();
    EXPECT_EQ(*t, *v) << c.doc;
    // Compares just as many characters as the case lists, so a case can stop after the member it
    // is about. The rest of the document is covered by the comparison of the two records above.
    EXPECT_EQ(write_song_doc_json(*t)->substr(0, c.written_start.size()), c.written_start) << c.doc;
  }
  // A key given twice does not read, in the text and in its parsed value alike.
  auto spread = read_song_doc_value(parsed(R"({"pads":[{"spread":"turn","spread":"beat"}]})"));
  // The parser has to keep both members of the repeated key for the reader to see them. The value
  // carries no position, so the message lacks the line and column that the text reader adds.
  EXPECT_EQ(spread.error(), "duplicate field `spread`");
}

// The texts that a page sees when `save_song` is handed a document that does
// not read (the argument form gives no position).
TEST(SongDoc, ArgumentErrorTexts) {
  // Each doc is valid JSON, so the parse succeeds and the message comes from the record reader.
  // The texts are compared in full, including the order of the listed variants.
  struct Case {
    std::string_view doc, error;
  };
  // A number of the right kind but out of range is an "invalid value" (256 for a u8), while a
  // wrong kind is an "invalid type"; 4.0 is refused for an integer field although it is whole. An
  // array may not exceed its record's fields: a document has 11, so 12 elements fail. Elements are
  // read before the surplus is noticed, so [1,2,...,16] for a pad complains about the first
  // element. A range must have two numbers, so one and three both fail.
  const Case cases[] = {
      {"null", "invalid type: null, expected struct SongDoc"},
      {R"("x")", R"(invalid type: string "x", expected struct SongDoc)"},
      {R"(["","",0,null,4,0,[],"","","","",""])", "invalid length 12, expected fewer elements in array"},
      {R"({"duration":null})", "invalid type: null, expected f64"},
      {R"({"duration":true})", "invalid type: boolean `true`, expected f64"},
      {R"({"hash":5})", "invalid type: integer `5`, expected a string"},
      {R"({"beatsPerBar":256})", "invalid value: integer `256`, expected u8"},
      {R"({"beatsPerBar":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"beatsPerBar":4.0})", "invalid type: floating point `4.0`, expected u8"},
      {R"({"downbeatShift":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"downbeatShift":1.5})", "invalid type: floating point `1.5`, expected i32"},
      {R"({"pads":{}})", "invalid type: map, expected a sequence"},
      {R"({"pads":[5]})", "invalid type: integer `5`, expected struct Pad"},
      {R"({"pads":[{},[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]]})", "invalid type: integer `1`, expected a string"},
      {R"({"pads":[["","","",true,{},"trigger",1,0,0,0,[],false,[],"turn",4,0]]})",
       "invalid length 16, expected fewer elements in array"},
      {R"({"pads":[{"mode":"Flash"}]})", "unknown variant `Flash`, expected one of `trigger`, `flash`, `float`"},
      {R"({"pads":[{"mode":"hold"}]})", "unknown variant `hold`, expected one of `trigger`, `flash`, `float`"},
      {R"({"pads":[{"spread":{"bars":1}}]})", "invalid type: integer `1`, expected unit"},
      {R"({"pads":[{"spread":{"bars":null,"turn":null}}]})", "invalid value: map, expected map with a single key"},
      {R"({"pads":[{"spread":3}]})", "invalid type: integer `3`, expected string or map"},
      {R"({"pads":[{"flashMs":-1}]})", "invalid value: integer `-1`, expected u32"},
      {R"({"pads":[{"flashMs":4294967296}]})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"pads":[{"flashMs":120.5}]})", "invalid type: floating point `120.5`, expected u32"},
      {R"({"pads":[{"enabled":null}]})", "invalid type: null, expected a boolean"},
      {R"({"pads":[{"targets":null}]})", "invalid type: null, expected a sequence"},
      {R"({"pads":[{"holdBeats":1e39}]})", "invalid value: floating point `1e+39`, expected f32"},
      {R"({"pads":[{"rule":null}]})", "invalid type: null, expected struct PadRule"},
      {R"({"pads":[{"rule":{"source":"Kick"}}]})",
       "unknown variant `Kick`, expected one of `accent`, `hit`, `kick`, `snare`, `hat`, `beat`, `bar`, `phrase`, "
       "`section`, `drop`, `manual`, `snareonly`, `clap`, `bass`, `vocal`, `offbeat`, `build`, `cut`, `break`, "
       "`fill`"},
      {R"({"pads":[{"rule":{"source":null}}]})", "invalid type: null, expected string or map"},
      {R"({"pads":[{"rule":{"grid":"bar"}}]})",
       "unknown variant `bar`, expected one of `any`, `beat`, `eighth`, `sixteenth`"},
      {R"({"pads":[{"rule":{"min":"0.5"}}]})", R"(invalid type: string "0.5", expected f32)"},
      {R"({"pads":[{"rule":{"bars":4.0}}]})", "invalid type: floating point `4.0`, expected u32"},
      {R"({"pads":[{"rule":{"levelMax":256}}]})", "invalid value: integer `256`, expected u8"},
      {R"({"pads":[{"rule":{"ranges":[[1]]}}]})", "invalid length 1, expected an array of length 2"},
      {R"({"pads":[{"rule":{"ranges":[[1,2,3]]}}]})", "invalid length 3, expected fewer elements in array"},
      {R"({"pads":[{"rule":{"ranges":[1,2]}}]})", "invalid type: integer `1`, expected an array of length 2"},
      {R"({"pads":[{"rule":{"ranges":[[1,"2"]]}}]})", R"(invalid type: string "2", expected f64)"},
      {R"({"pads":[{"rule":{"pos":[1.5]}}]})", "invalid type: floating point `1.5`, expected u8"},
      {R"({"pads":[{"rule":{"pos":[-1]}}]})", "invalid value: integer `-1`, expected u8"},
      {R"({"pads":[{"rule":{"kinds":["kick"]}}]})",
       "unknown variant `kick`, expected one of `intro`, `verse`, `build`, `drop`, `break`, `outro`"},
      {R"({"pads":[{"rule":{"added":[null]}}]})", "invalid type: null, expected f64"},
      {R"({"pads":[{"targets":[{"port":7000.0}]}]})", "invalid type: floating point `7000.0`, expected u16"},
      {R"({"pads":[{"targets":[{"port":"7000"}]}]})", R"(invalid type: string "7000", expected u16)"},
      {R"({"pads":[{"targets":[{"port":65536}]}]})", "invalid value: integer `65536`, expected u16"},
      {R"({"pads":[{"targets":[{"name":null}]}]})", "invalid type: null, expected a string"},
      {R"({"pads":[{"targets":[{"cueId":5}]}]})", "invalid type: integer `5`, expected a string"},
      {R"({"pads":[{"targets":[{"piano":1}]}]})", "invalid type: integer `1`, expected a boolean"},
      {R"({"pads":[{"targets":[{"args":null}]}]})", "invalid type: null, expected a sequence"},
      {R"({"pads":[{"targets":[{"args":[{"type":"int"}]}]}]})", "missing field `value`"},
      {R"({"pads":[{"targets":[{"args":[3]}]}]})", "invalid type: integer `3`, expected struct OscArg"},
      {R"({"pads":[{"targets":[{"msgs":[{"choices":2147483648}]}]}]})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"pads":[{"targets":[["","","",null,null,[],[],"",0,"",[],"","",false,1]]}]})",
       "invalid length 15, expected fewer elements in array"},
      {R"({"pads":[{"targets":{}}]})", "invalid type: map, expected a sequence"},
      {R"({"pads":[{"swaps":[null]}]})", "invalid type: null, expected struct Swap"},
      {R"({"pads":[{"swaps":[{"from":"12"}]}]})", R"(invalid type: string "12", expected f64)"},
      {R"({"pads":[{"swaps":[{"at":3}]}]})", "invalid type: integer `3`, expected a sequence"},
      {R"({"pads":[{"swaps":[{"at":[null]}]}]})", "invalid type: null, expected f64"},
      {R"({"pads":[{"swaps":[["w",1,2,[],[],0]]}]})", "invalid length 6, expected fewer elements in array"},
  };
  // The case's doc is streamed into the message, since many cases expect the same error text and
  // could not be told apart by it.
  for (const auto& c : cases) EXPECT_EQ(read_song_doc_arg(parsed(c.doc)).error(), c.error) << c.doc;
}

TEST(SongDoc, TextFormsOfSongFiles) {
  struct Case {
    std::string_view text;
    std::string_view error;  // empty: reads
  };
  // Columns count from 1 and point at the character where reading stopped. In
  // {"name":"a","name":"a"} the second key spans columns 13 to 18, so the error is at its closing
  // quote, 18. The bad range [1,2,3] is reported at the 3 in column 34, and as "trailing
  // characters" rather than the value form's "invalid length 3". Trailing white space is accepted,
  // but a leading byte order mark is not.
  const Case cases[] = {
      {"{}\r\n \t", ""},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {R"({"name":"a","name":"a"})", "duplicate field `name` at line 1 column 18"},
      {R"({"pads":[{"spread":"turn","spread":"turn"}]})", "duplicate field `spread` at line 1 column 34"},
      {R"({"pads":[{"rule":{"ranges":[[1,2,3]]}}]})", "trailing characters at line 1 column 34"},
      {R"({"bpm":1e400})", "number out of range at line 1 column 12"},
  };
  for (const auto& c : cases) {
    auto r = read_song_doc_text(c.text);
    if (c.error.empty())
      EXPECT_TRUE(r.ok()) << c.text << ": " << r.error();
    else
      EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

// Ids count from 0 in the written order of the fields: hash is 0 and fileSig, the tenth, is 9.
// Array forms use the same order, so inserting a field in the middle shifts the ids and positions
// after it.
TEST(SongDoc, FieldIds) {
  EXPECT_EQ(song_doc_field_id("hash"), 0u);
  EXPECT_EQ(song_doc_field_id("fileSig"), 9u);
  EXPECT_EQ(song_doc_field_id("Hash"), std::nullopt);
  EXPECT_EQ(swap_field_id("targets"), 4u);
  EXPECT_EQ(swap_field_id("other"), std::nullopt);
}

// JSON has no spelling for NaN or infinity. Tempo is optional and can fall back to null, whereas
// the other numbers tried here have no unset form and make the write fail.
TEST(SongDoc, NonFiniteNumbers) {
  SongDoc doc;
  doc.bpm = std::numeric_limits<double>::quiet_NaN();
  auto text = write_song_doc_json(doc);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, kDefaultDoc);  // an unusable tempo is written as unset
  EXPECT_EQ(read_song_doc_text(*text)->bpm, std::nullopt);

  // Numbers that the file could not read back: nothing is written.
  SongDoc inf_duration;
  inf_duration.duration = std::numeric_limits<double>::infinity();
  SongDoc nan_rule;
  // The three bad documents put the value at different depths: a top-level double, a float in a
  // pad's rule, and an element of a swap's list. The check has to reach nested records and arrays
  // too.
  nan_rule.pads.emplace_back().rule.max = std::numeric_limits<float>::quiet_NaN();
  SongDoc inf_swap;
  inf_swap.pads.emplace_back().swaps.emplace_back().at = {1.0, -std::numeric_limits<double>::infinity()};
  for (const SongDoc* bad : {&inf_duration, &nan_rule, &inf_swap}) {
    EXPECT_FALSE(write_song_doc_json(*bad).ok());
    // The value form has no error to return, so a null value is its sign of failure. A caller must
    // test for it before using the result.
    EXPECT_TRUE(song_doc_to_value(*bad).is_null());
    int calls = 0;
    testing::internal::CaptureStderr();
    // The store callback just counts its calls, so nothing is touched under this path. The count
    // must stay 0: the document has to be turned into text before storing starts, or an existing
    // file could be replaced by an incomplete one.
    auto err = write_song_doc_file("/d/songs/00ff12ab34cd56ef.json", *bad,
                                   [&](const std::filesystem::path&, std::string_view) {
                                     ++calls;
                                     return std::optional<std::string>();
                                   });
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.has_value());
    EXPECT_EQ(calls, 0);
    // rfind with position 0 returns 0 exactly when the log begins with this text. The reason after
    // the colon is left open.
    EXPECT_EQ(log.rfind("[Tavrik] could not write song file /d/songs/00ff12ab34cd56ef.json: ", 0), 0u) << log;
  }
  // Built in memory, a value may hold an infinity; the readers refuse it.
  json::Value v = parsed("{}");
  // The infinity is set in memory because text cannot deliver one: even 1e400 is refused by the
  // parser as out of range.
  v.as_object().set("duration", json::Value(std::numeric_limits<double>::infinity()));
  EXPECT_EQ(read_song_doc_value(v).error(), "invalid value: floating point `inf`, expected f64");
  v = parsed(R"({"pads":[{}]})");
  // A pad's floatTo is a 32-bit member, hence f32 in the message where the duration above gives
  // f64.
  v.as_object().find("pads")->as_array()[0].as_object().set("floatTo", json::Value(-INFINITY));
  EXPECT_EQ(read_song_doc_value(v).error(), "invalid value: floating point `-inf`, expected f32");
}

// A document with more pads, swaps or targets than any show holds is refused
// by every reader of what is sent, with the count it holds; one at the limits
// reads. A stored file over them loads whole, saying which limit, and stays
// where it is: an earlier version may have written it.
TEST(SongDoc, SizeLimits) {
  // Builds a document from counts: targets and swaps are per pad, and swap_targets is per swap.
  // The hash must be a valid song id, because the file readers below check it.
  auto doc_of = [](std::size_t pads, std::size_t targets_each, std::size_t swaps_each, std::size_t swap_targets) {
    SongDoc doc;
    doc.hash = "0123456789abcdef";
    for (std::size_t p = 0; p < pads; ++p) {
      Pad pad;
      pad.targets.resize(targets_each);
      pad.swaps.resize(swaps_each);
      for (Swap& w : pad.swaps) w.targets.resize(swap_targets);
      doc.pads.push_back(std::move(pad));
    }
    return doc;
  };
  // Limits are totals over the document, not per pad. The first case meets the three of them
  // exactly: 512 pads, 512 * 8 = 4096 targets and 512 * 2 = 1024 swaps. In the fifth, two pads
  // with one swap of 2049 targets make 4098, although neither pad has targets of its own. In the
  // last, 2 * 513 = 1026 swaps are too many.
  const struct {
    SongDoc doc;
    std::string error;
  } cases[] = {
      {doc_of(kMaxPads, 8, 2, 0), ""},
      {doc_of(kMaxPads + 1, 0, 0, 0), "too many pads: 513, at most 512"},
      {doc_of(4, 1024, 0, 0), ""},
      {doc_of(1, kMaxTargets + 1, 0, 0), "too many targets: 4097, at most 4096"},
      {doc_of(2, 0, 1, 2049), "too many targets: 4098, at most 4096"},  // those of swaps count too
      {doc_of(2, 1, 513, 0), "too many swaps: 1026, at most 1024"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    // The writer does not enforce the limits, so a document over them can still be written and
    // then offered to the readers.
    const std::string text = *write_song_doc_json(c.doc);
    json::Result<SongDoc> read = read_song_doc_text(text);
    EXPECT_EQ(read ? std::string() : read.error(), c.error);
    json::Value value = *json::parse(text);
    EXPECT_EQ(read_song_doc_value(value).ok(), c.error.empty()) << c.error;
    EXPECT_EQ(read_song_doc_arg(value).ok(), c.error.empty()) << c.error;
    const std::string stored = "songs/" + c.doc.hash + ".json";
    // The cases share one hash, so each write replaces the file of the case before.
    dir.write(stored, text);
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_listed_song_doc(dir.path() / stored), c.doc) << c.error;
    EXPECT_EQ(load_song_doc_file(dir.path(), c.doc.hash), c.doc) << c.error;
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string said = c.error.empty() ? "" :
        "[Tavrik] song file " + (dir.path() / stored).string() + " is over a limit (" + c.error +
            "): loaded whole; it is saved again once its pads are within the limit\n";
    // Two readers load the file inside one capture, and each logs the line once, so it is expected
    // twice. Within the limits said is empty and the log must be too.
    EXPECT_EQ(log, said + said);
    // Loading must not rewrite or move the file, unlike a damaged one, which is renamed.
    EXPECT_EQ(dir.read(stored), text);
  }
}

TEST(SongFile, SongIdsAndPaths) {
  struct Case {
    std::string_view id;
    bool valid;
  };
  // A song id is exactly 16 lowercase hex digits. "../../../etc/pas" and "00ff12ab34cd56e/" are 16
  // characters long as well, so they show that the characters are checked and not just the length.
  const Case cases[] = {{"00ff12ab34cd56ef", true},  {"0123456789abcdef", true}, {"00FF12AB34CD56EF", false},
                        {"00ff12ab34cd56e", false},  {"00ff12ab34cd56ef0", false}, {"00ff12ab34cd56eg", false},
                        {"../../../etc/pas", false}, {"", false},                  {"00ff12ab34cd56e/", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(is_song_id(c.id), c.valid) << c.id;
    // The path is empty for an invalid id, so a caller cannot build a file name from one. The file
    // belongs in the songs folder, with .json after the id.
    auto p = song_file_path("/data", c.id);
    EXPECT_EQ(p.has_value(), c.valid) << c.id;
    if (p) {
      EXPECT_EQ(*p, std::filesystem::path("/data/songs") / (std::string(c.id) + ".json"));
    }
  }
}

TEST(SongFile, WritingAndReading) {
  TempDir dir;
  auto path = *song_file_path(dir.path(), "00ff12ab34cd56ef");
  // Stands in for the real writing step: it gets the full path and the bytes and returns nullopt
  // for success or an error text. The path is made relative first because dir.write resolves names
  // against its own folder.
  auto store = [&](const std::filesystem::path& p, std::string_view bytes) -> std::optional<std::string> {
    dir.write(std::filesystem::relative(p, dir.path()), bytes);
    return std::nullopt;
  };
  auto doc = *read_song_doc_text(full_doc());
  EXPECT_FALSE(write_song_doc_file(path, doc, store).has_value());
  EXPECT_EQ(dir.read("songs/00ff12ab34cd56ef.json"), full_doc());
  EXPECT_EQ(read_song_doc_json(path), doc);
  EXPECT_EQ(load_song_doc_file(dir.path(), "00ff12ab34cd56ef"), doc);
  EXPECT_EQ(read_listed_song_doc(path), doc);
  EXPECT_EQ(read_song_doc_json(dir.path() / "songs" / "missing.json"), std::nullopt);
  EXPECT_EQ(read_song_doc_json(dir.path() / "songs"), std::nullopt);  // a folder
  // Opening a named pipe for reading normally blocks until a writer appears. None does here, so a
  // reader that simply opened the path would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.json").c_str(), 0600), 0);
  EXPECT_EQ(read_song_doc_json(dir.path() / "fifo.json"), std::nullopt);  // returns at once

  testing::internal::CaptureStderr();
  // A store that fails: its text must come back to the caller unchanged and also be logged with
  // the path.
  auto err = write_song_doc_file(path, doc, [](const std::filesystem::path&, std::string_view) {
    return std::optional<std::string>("rename failed");
  });
  EXPECT_EQ(err, "rename failed");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Tavrik] could not write song file " + path.string() + ": rename failed\n");
}

// A listed file is judged by the hash it holds and not by its name: c.json reads although its name
// is no song id. The hash later serves to build a path, so one such as "../../settings" must not
// get through.
TEST(SongFile, ForeignSongIdIsSkipped) {
  TempDir dir;
  dir.write("songs/a.json", R"({"hash":"../../settings","path":"/music/a.flac"})");
  dir.write("songs/b.json", R"({"hash":"00FF12AB34CD56EF"})");
  dir.write("songs/c.json", R"({"hash":"00ff12ab34cd56ef"})");
  for (std::string_view name : {"a.json", "b.json"}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_listed_song_doc(dir.path() / "songs" / name), std::nullopt);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "[Tavrik] song file " + (dir.path() / "songs" / name).string() + " holds no valid song id; skipped\n");
  }
  EXPECT_TRUE(read_listed_song_doc(dir.path() / "songs" / "c.json").has_value());

  testing::internal::CaptureStderr();
  EXPECT_EQ(load_song_doc_file(dir.path(), "../settings"), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Tavrik] not a song id: \"../settings\"\n");
  testing::internal::CaptureStderr();
  // The id is logged with its newline escaped, so a strange id cannot split the message over two
  // log lines.
  EXPECT_EQ(load_song_doc_file(dir.path(), "a\nb"), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Tavrik] not a song id: \"a\\nb\"\n");
}

TEST(SongFile, DamagedFileIsKeptAside) {
  TempDir dir;
  // The damage covers an empty file, valid JSON with an out-of-range number, a leading byte order
  // mark and a text cut short. The file is written anew each round because loading moves it away.
  for (std::string_view damaged : {"", "{\"pads\":[{\"flashMs\":-1}]}", "\xEF\xBB\xBF{}", "{\"pads\":["}) {
    dir.write("songs/00ff12ab34cd56ef.json", damaged);
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_song_doc_file(dir.path(), "00ff12ab34cd56ef"), std::nullopt);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "songs/00ff12ab34cd56ef.json"));
    auto aside = dir.files_starting("00ff12ab34cd56ef.json.bad-", "songs");
    // ASSERT, since aside[0] is used next. A count of one also depends on the removal at the end
    // of the previous round.
    ASSERT_EQ(aside.size(), 1u);
    // The bytes must survive unchanged, so that the user's data can still be recovered by hand
    // from the renamed file.
    EXPECT_EQ(dir.read("songs/" + aside[0]), damaged);
    EXPECT_NE(log.find("[Tavrik] song file "), std::string::npos) << log;
    EXPECT_NE(log.find("kept as " + (dir.path() / "songs" / aside[0]).string()), std::string::npos) << log;
    std::filesystem::remove(dir.path() / "songs" / aside[0]);
  }
  // A missing file is no damage: nothing is said.
  testing::internal::CaptureStderr();
  EXPECT_EQ(load_song_doc_file(dir.path(), "00ff12ab34cd56ef"), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(PadsFile, ReadingAndWriting) {
  const std::string song = full_doc();
  struct Case {
    std::string text;
    bool reads;
  };
  // What decides is a "song" member that reads; app and kind may be missing or foreign in that
  // case. The wrapper itself must be an object, although the records inside may be arrays, and a
  // null song is refused.
  const Case cases[] = {
      {R"({"app":"Tavrik","kind":"pads","song":)" + song + "}", true},
      {R"({"song":)" + song + "}", true},
      {R"({"app":"Other","kind":"analysis","song":{}})", true},
      {R"({"song":{"beatsPerBar":300}})", false},
      {R"({"app":"Tavrik","kind":"pads"})", false},
      {R"({"song":null})", false},
      {"[" + song + "]", false},
      {"\"song\"", false},
      {R"({"song":{}} trailing)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto r = read_pads_file_text(c.text);
    EXPECT_EQ(r.ok(), c.reads) << c.text;
    if (!r.ok()) {
      EXPECT_EQ(r.error(), "not a Tavrik file") << c.text;
    }
  }
  EXPECT_EQ(*read_pads_file_text(cases[0].text), *read_song_doc_text(song));
  EXPECT_EQ(read_pads_file("/nonexistent/x.tavrik").error(), "not a Tavrik file");

  // A file marked as ours whose song holds a value this reader lacks (a newer writer's) says what it did not
  // understand, in the reader's own words; the same song without our mark is still not ours.
  std::string newer = song;
  // The first pad's mode is "float", so this search lands in the second pad, whose mode is
  // "trigger". The replacement is valid JSON with an unknown variant.
  const std::string mode = R"("mode":"trigger")";
  newer.replace(newer.find(mode), mode.size(), R"("mode":"strobe")");
  // Taken from the value reader instead of being spelled out, so the test follows that reader's
  // wording; the next check makes sure it names the unknown variant.
  const std::string words = read_song_doc_value(parsed(newer)).error();
  EXPECT_NE(words.find("strobe"), std::string::npos) << words;
  EXPECT_EQ(read_pads_file_text(R"({"app":"Tavrik","kind":"pads","song":)" + newer + "}").error(),
            "a Tavrik file this version cannot read: " + words);
  EXPECT_EQ(read_pads_file_text(R"({"song":)" + newer + "}").error(), "not a Tavrik file");
  EXPECT_EQ(read_pads_file_text(R"({"app":"Other","kind":"pads","song":)" + newer + "}").error(), "not a Tavrik file");

  // The wrapper is written from the value form, so its keys are sorted and the song begins with
  // audioSig. A song file keeps the field order instead.
  EXPECT_EQ(pads_file_text(SongDoc{}),
            R"({"app":"Tavrik","kind":"pads","song":{"audioSig":"","beatsPerBar":4,"bpm":null,"downbeatShift":0,)"
            R"("duration":0.0,"file":"","fileSig":"","hash":"","name":"","pads":[],"path":""}})");
  auto doc = *read_song_doc_text(song);
  // The sorted form must lose nothing: the 32-bit floats and the difference between null and empty
  // strings come back equal.
  auto back = read_pads_file_text(pads_file_text(doc));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, doc);

  TempDir dir;
  dir.write("a.tavrik", pads_file_text(doc));
  EXPECT_EQ(*read_pads_file(dir.path() / "a.tavrik"), doc);
}

}  // namespace
}  // namespace tavrik
