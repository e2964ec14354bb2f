// stems_make, stems_status and stem_audio over the page server, with the
// separation model set to a small test model or to nothing.
#include <gtest/gtest.h>

#include <thread>

#include "json/json.h"
#include "program.h"
#include "support/files.h"
#include "support/json.h"
#include "support/temp_dir.h"
#include "synth_wav.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavrik::json::Value;

namespace {

using Clock = std::chrono::steady_clock;
using tavrik::test::parse_json;
std::string text(const Value& v) { return tavrik::json::to_text(v); }

// Each test gets its own directory and its own program process. The tests call start() themselves
// because the model differs between them, then drive the program over HTTP and poll until its
// background work shows in an answer.
class Stems : public ::testing::Test {
 protected:
  // The model reaches the program through its environment, so it has to be chosen before the
  // process starts. A failed assertion here returns from start() only.
  void start(const std::string& model) {
    p.start_headless(root.path() / "data", {{"TAVRIK_MODEL", model}});
    ASSERT_TRUE(p.wait_ui()) << p.err;
  }
  void TearDown() override { p.kill_now(); }

  // Expects status 200 for every command sent this way; requests meant to be refused, and those
  // answered with raw audio, go through p.post directly.
  Value call(const std::string& cmd, const Value& args) {
    auto r = p.post(cmd, text(args));
    EXPECT_EQ(r.status, 200) << cmd << " " << r.body;
    return parse_json(r.body);
  }
  Value with_hash(const std::string& cmd, const std::string& hash) {
    return call(cmd, tavrik::json::Object{{"hash", hash}});
  }
  std::string open_song() {
    fs::path f = root.path() / "song.wav";
    tavrik::test::write_file(f, tavrik::test::wav_bytes(44100, tavrik::test::click_track(44100, 3.0, 0.5)));
    Value v = call("open_files", tavrik::json::Object{{"paths", tavrik::json::Array{f.string()}}});
    return v.as_array().at(0).get("hash")->as_string();
  }
  // The song's analysis once `done` holds for it.
  Value analysis_when(const std::string& hash, bool (*done)(const Value&)) {
    // Asks again every 50 ms for up to a minute. On timeout the test is marked failed with the
    // last answer, and a null value is returned.
    const auto end = Clock::now() + 60s;
    for (;;) {
      Value s = with_hash("get_song", hash);
      const Value* a = s.get("analysis");
      // The pointer looks into s, so the analysis is returned as a copy before s goes out of
      // scope.
      if (a && a->is_object() && done(*a)) return *a;
      if (Clock::now() > end) {
        ADD_FAILURE() << text(s);
        return {};
      }
      std::this_thread::sleep_for(50ms);
    }
  }
  // stems_status once its state is no longer queued or working.
  Value settled_status(const std::string& hash) {
    // On timeout this returns the last status as it is, still queued or working, so the caller's
    // comparison fails and shows it.
    const auto end = Clock::now() + 60s;
    for (;;) {
      Value s = with_hash("stems_status", hash);
      const std::string state = s.get("state")->as_string();
      if ((state != "queued" && state != "working") || Clock::now() > end) return s;
      std::this_thread::sleep_for(50ms);
    }
  }

  // Declared before p and so destroyed after it: the directory outlives the program that uses it.
  tavrik::TempDir root;
  tavrik::test::Program p;
};

bool any(const Value&) { return true; }
// An analysis without the "vocals" key counts as not merged yet, so polling goes on.
bool merged(const Value& a) { return a.get("vocals") && a.get("vocals")->as_bool(); }

// The hits of the given kinds, as text.
std::string hits_of(const Value& analysis, bool vocal_or_bass) {
  tavrik::json::Array out;
  for (const Value& h : analysis.get("hits")->as_array()) {
    const std::string kind = h.get("kind")->as_string();
    // Keeps a hit when its group matches the flag: a "bass" hit is kept for true and dropped for
    // false. The two calls thus split the hits without overlap, in their original order.
    if ((kind == "vocal" || kind == "bass") == vocal_or_bass) out.push_back(h);
  }
  return text(Value(std::move(out)));
}

TEST_F(Stems, SplitReportsProgressAnswersStemAudioAndMergesTheStems) {
  start((fs::path(TAVRIK_STEM_MODELS) / "shares.onnx").string());
  const std::string hash = open_song();
  const Value before = analysis_when(hash, any);
  EXPECT_EQ(text(with_hash("stems_status", hash)), R"({"error":"","progress":0.0,"state":"none"})");

  // Connected before the job is asked for, so that its first event, "queued", cannot be missed.
  tavrik::test::WebSocket ws;
  ASSERT_EQ(ws.open(p.ui_port, "/ws?t=" + p.token, {p.host(), "Origin: http://127.0.0.1:" + std::to_string(p.ui_port)}),
            101);
  // The job may move on before the answer is made, so any of the three states is right here.
  const std::string first = with_hash("stems_make", hash).get("state")->as_string();
  EXPECT_TRUE(first == "queued" || first == "working" || first == "ready") << first;

  std::vector<std::string> states;
  // Collects the states of the "stems" events and skips other events. An event carrying an error
  // ends the test at once instead of waiting for a "ready" that would not come.
  while (states.empty() || states.back() != "ready") {
    auto f = ws.read(60s);
    ASSERT_TRUE(f) << p.err;
    auto v = tavrik::json::parse(f->payload);
    if (!v || !v->get("ev") || v->get("ev")->as_string() != "stems") continue;
    const Value& pl = *v->get("p");
    ASSERT_EQ(pl.get("hash")->as_string(), hash);
    ASSERT_EQ(pl.get("error")->as_string(), "") << text(pl);
    states.push_back(pl.get("state")->as_string());
  }
  ASSERT_GE(states.size(), 3u);
  EXPECT_EQ(states[0], "queued");
  EXPECT_EQ(states[1], "working");
  EXPECT_EQ(text(with_hash("stems_status", hash)), R"({"error":"","progress":1.0,"state":"ready"})");
  EXPECT_TRUE(fs::is_regular_file(root.path() / "data" / "stems" / (hash + ".stm")));
  EXPECT_TRUE(p.wait_err("[Tavrik] stems of " + hash + ": 3.0 s of audio in ")) << p.err;

  auto audio = p.post("stem_audio", text(tavrik::json::Object{{"hash", hash}, {"name", "vocals"}}));
  ASSERT_EQ(audio.status, 200) << audio.body;
  EXPECT_NE(audio.head.find("application/octet-stream"), std::string::npos);
  // An 8-byte header, then two bytes a sample: 3.0 s at 22050 samples a second is 66150 samples,
  // 132308 bytes in all.
  ASSERT_EQ(audio.body.size(), 8u + 2u * 66150u);
  // The explicit length keeps the zero bytes, where a plain C string would end.
  EXPECT_EQ(audio.body.substr(0, 8), std::string("\x22\x56\x00\x00\x66\x02\x01\x00", 8));
  auto unknown = p.post("stem_audio", text(tavrik::json::Object{{"hash", hash}, {"name", "drums"}}));
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, R"("no track drums")");
  // A part is the whole stem's samples from "first", cut at its end.
  struct PartCase {
    std::uint32_t first, count, expect;
  };
  // 66000 + 1000 runs past 66150, so 150 samples are left; a start at 70000 gives an empty part,
  // still with status 200.
  for (const PartCase c : {PartCase{0, 100, 100}, PartCase{22050, 4410, 4410}, PartCase{66000, 1000, 150},
                           PartCase{70000, 10, 0}}) {
    SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.count));
    auto part = p.post("stem_audio", text(tavrik::json::Object{{"hash", hash}, {"name", "vocals"}, {"first", c.first},
                                                               {"count", c.count}}));
    ASSERT_EQ(part.status, 200) << part.body;
    ASSERT_EQ(part.body.size(), 8u + 2u * c.expect);
    EXPECT_EQ(part.body.substr(0, 4), audio.body.substr(0, 4));
    // Two bytes of the count, low byte first, are enough, as no case expects more than 4410.
    EXPECT_EQ(static_cast<unsigned char>(part.body[4]) | static_cast<unsigned char>(part.body[5]) << 8, int(c.expect));
    // The start is capped at 66150 because substr throws when it begins beyond the end of the
    // string; at exactly the end it gives an empty one.
    EXPECT_EQ(part.body.substr(8), audio.body.substr(8 + 2 * std::min<std::uint32_t>(c.first, 66150), 2 * c.expect));
  }

  // The merge: new vocal and bass hits, "vocals" true, everything else as it was.
  const Value after = analysis_when(hash, merged);
  EXPECT_NE(hits_of(after, true), hits_of(before, true));
  EXPECT_EQ(hits_of(after, false), hits_of(before, false));
  for (const auto& [key, value] : before.as_object()) {
    if (key == "hits" || key == "vocals") continue;
    EXPECT_EQ(text(*after.get(key)), text(value)) << key;
  }

  // Asking again for a song already split answers "ready" straight away.
  EXPECT_EQ(text(with_hash("stems_make", hash)), R"({"error":"","progress":1.0,"state":"ready"})");
}

TEST_F(Stems, WithoutAModelTheStatusSaysSoAndAJobFails) {
  start("");
  const std::string hash = open_song();
  EXPECT_EQ(text(with_hash("stems_status", hash)), R"({"error":"no model","progress":0.0,"state":"none"})");
  // The request itself is still answered with 200; the failure shows only in the status, once the
  // job has settled.
  with_hash("stems_make", hash);
  EXPECT_EQ(text(settled_status(hash)),
            R"({"error":"the separation model (models/htdemucs.onnx) is missing","progress":0.0,"state":"error"})");
  auto audio = p.post("stem_audio", text(tavrik::json::Object{{"hash", hash}, {"name", "vocals"}}));
  EXPECT_EQ(audio.status, 400);
  EXPECT_EQ(audio.body, R"("not split yet")");

  // An id that is no song id names no file and no song.
  const std::string bad = "../../songs/x";
  with_hash("stems_make", bad);
  // The program still has no model here, yet the error is about the song: the unknown id is
  // reported ahead of the missing model.
  EXPECT_EQ(text(settled_status(bad)), R"({"error":"no such song","progress":0.0,"state":"error"})");
}

}  // namespace
