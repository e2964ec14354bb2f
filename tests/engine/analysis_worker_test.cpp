/*
 * Runs the jobs that fetch, read and analyse songs, and checks what they leave in the library
 * entries, in the cache folder and in the song-status events sent to the app. Most tests load a
 * song into a LibraryRig, run the waiting jobs with drain() and then read the entry back, or hand
 * a single job to run_analysis_job. Several put a handler on the app's events to act in the middle
 * of a job, for example to throw, remove the song or change its tempo. Two tests start the real
 * worker instead, so they wait for results with time limits.
 */
#include "engine/analysis_worker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>

#include "analysis/analysis.h"
#include "decode/index_store.h"
#include "decode/part_input.h"
#include "library_support.h"
#include "model/song_id.h"

namespace tavrik::test {
namespace {

// A loopback Tollix stand-in on an ephemeral port.
class FakeTollix {
 public:
  // The port is bound before the thread starts, so port() is valid once the constructor returns.
  // Waiting for is_running() keeps a short-lived server from being stopped before its loop has
  // begun, where the stop could be lost and the join would hang.
  FakeTollix() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  // stop() makes listen_after_bind() return, which lets join() finish. Without the join,
  // destroying a running std::thread would end the whole test program.
  ~FakeTollix() {
    server_.stop();
    thread_.join();
  }
  httplib::Server& server() { return server_; }
  std::uint16_t port() const { return static_cast<std::uint16_t>(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class AnalysisWorker : public WithFakeServices {
 protected:
  // Writes a beat track of `seconds` as `name` and opens it in the rig's
  // library, not yet analysed; returns its song id.
  std::string open_beat_song(LibraryRig& rig, const std::string& name, double seconds) {
    const auto wav = beat_wav(seconds);
    const auto path = dir.path() / name;
    write_file(path, wav);
    // The id is computed from the file's bytes, so a test can name the entry and its cache file
    // without asking the library.
    const std::string id = song_id_of(wav);
    load_song_and_pads(*rig.engine, id, name, 0.0, nullptr, "", path.string());
    return id;
  }

  // Holds both the audio files and the caches. gtest builds a fixture for each test, so tests do
  // not share it, but rigs made in a loop within one test do.
  TempDir dir;
};

TEST_F(AnalysisWorker, FailuresEndInAnErrorStatus) {
  const auto bad = dir.path() / "bad.wav";
  write_file(bad, std::vector<std::uint8_t>(64, 7));
  const auto pipe = dir.path() / "pipe.wav";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // An empty error means that some message is required but its wording is left open.
  struct Case {
    std::string name, path, error;
  } cases[] = {
      {"nothing", "", "no audio"},
      {"gone.wav", (dir.path() / "gone.wav").string(), "No such file or directory"},
      {"bad.wav", bad.string(), ""},
      // A FIFO without a writer must not hold the worker.
      {"pipe.wav", pipe.string(), "not a regular file: is a FIFO"},
  };
  int n = 0;
  for (const Case& c : cases) {
    LibraryRig rig(dir.path());
    // The rigs of this loop share one folder, so each case gets its own id, ending in b0 to b3,
    // and the check for a missing cache file cannot meet another case's file.
    const std::string id = "00000000000000b" + std::to_string(n++);
    load_song_and_pads(*rig.engine, id, c.name, 0.0, nullptr, "", c.path);
    rig.drain();
    SongEntry e = rig.entry(id);
    EXPECT_EQ(e.status.state, JobState::Error) << c.name;
    EXPECT_EQ(e.status.progress, 0.0f);
    EXPECT_FALSE(e.status.error.empty());
    if (!c.error.empty()) {
      EXPECT_EQ(e.status.error, c.error);
    }
    EXPECT_FALSE(e.analysis);
    EXPECT_FALSE(std::filesystem::exists(analysis_file_path(dir.path(), id)));
    // Exactly two events are expected, the start and the failure. Even the song with no path at
    // all is announced as analysing first.
    auto texts = rig.app->texts("song-status");
    ASSERT_EQ(texts.size(), 2u) << c.name;
    EXPECT_NE(texts[0].find(R"("state":"analyzing")"), std::string::npos);
  }
}

TEST_F(AnalysisWorker, AJobThatThrowsIsReportedAndTheWorkerGoesOn) {
  // A runtime_error passes its own text on to the song, while bad_alloc gets a fixed wording in
  // both places.
  struct Case {
    std::function<void()> fail;
    std::string line;   // on standard error
    std::string error;  // the song's
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("page gone"); }, "[Tavrik] analysis job panicked: page gone\n", "page gone"},
      {[] { throw std::bad_alloc(); }, "[Tavrik] analysis job ran out of memory\n", "out of memory"},
  };
  for (const Case& c : cases) {
    LibraryRig rig(dir.path());
    const std::string id = "00000000000000c0";
    load_song_and_pads(*rig.engine, id, "x", 0.0, nullptr, "", "/nowhere.wav");
    bool thrown = false;
    // The exception leaves through the first song-status event, which is sent from inside the job,
    // so it unwinds through the job's own code. The flag is set before fail() so that later
    // events, such as the one for the error, pass normally.
    rig.app->on_event = [&](std::string_view event, const json::Value&) {
      if (event == "song-status" && !thrown) {
        thrown = true;
        c.fail();
      }
    };
    ::testing::internal::CaptureStderr();
    rig.drain();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    SongEntry e = rig.entry(id);
    EXPECT_EQ(e.status, (JobStatus{JobState::Error, 0.0f, c.error}));

    // The next job runs as usual.
    run_analysis_job(*rig.engine, AnalyzeSong{id, true});
    // The handler no longer throws, so this job gets as far as opening /nowhere.wav. The new
    // message in place of the earlier one shows that it really ran.
    EXPECT_EQ(rig.entry(id).status.error, "No such file or directory");
  }
}

TEST_F(AnalysisWorker, ASongRemovedDuringItsAnalysisLeavesNoCacheAndGetsNoReady) {
  LibraryRig rig(dir.path());
  const std::string id = open_beat_song(rig, "r.wav", 3.0);
  // The entry goes at the first status event, while the job is under way. Erasing again on a later
  // event does nothing, since map::erase accepts a key that is absent.
  rig.app->on_event = [&](std::string_view event, const json::Value&) {
    if (event == "song-status")
      rig.engine->library.with([&](std::map<std::string, SongEntry>& lib) { lib.erase(id); });
  };
  rig.drain();
  EXPECT_FALSE(rig.has(id));
  EXPECT_FALSE(std::filesystem::exists(analysis_file_path(dir.path(), id)));
  for (const std::string& t : rig.app->texts("song-status")) EXPECT_EQ(t.find("ready"), std::string::npos) << t;
}

// The tempo set while an analysis runs with the one before: only the analysis
// with the new one is shown ready, never the result found with the old hint.
TEST_F(AnalysisWorker, AResultFoundWithATempoChangedMeanwhileIsNotShownReady) {
  LibraryRig rig(dir.path());
  const std::string id = open_beat_song(rig, "t.wav", 8.0);
  rig.drain();
  ASSERT_TRUE(rig.entry(id).analysis);
  // The reference value for the last check: what the analysis finds in this audio without a hint.
  const double found_bpm = rig.entry(id).analysis->bpm;  // with no tempo set

  SongDoc hinted = rig.entry(id).doc;
  hinted.bpm = 90.0;
  store_song_doc(*rig.engine, hinted);
  // Lets only the first "analyzing" event clear the tempo. The repeated analysis announces itself
  // too, and must run with the document left alone.
  bool cleared = false;
  std::vector<std::pair<std::optional<double>, double>> at_ready;  // the document's tempo, the analysis's
  // Set after the first drain, so the ready event of the reference analysis is not counted. The
  // run below starts with 90, loses that hint at its start, and must show ready just once, with no
  // tempo in the document.
  rig.app->on_event = [&](std::string_view event, const json::Value& payload) {
    if (event != "song-status") return;
    const std::string state = member(payload, "state").as_string();
    if (state == "analyzing" && !cleared) {
      cleared = true;
      SongDoc doc = rig.entry(id).doc;
      doc.bpm.reset();
      store_song_doc(*rig.engine, doc);
    } else if (state == "ready") {
      // Read inside the event, to catch what a page would see at that very moment rather than
      // after everything has settled.
      const SongEntry e = rig.entry(id);
      at_ready.emplace_back(e.doc.bpm, e.analysis ? e.analysis->bpm : 0.0);
    }
  };
  rig.drain();
  ASSERT_TRUE(cleared);
  ASSERT_EQ(at_ready.size(), 1u);
  EXPECT_EQ(at_ready[0].first, std::nullopt);
  // Compared exactly: an analysis without a hint has to give the same tempo as the first one, to
  // the last bit.
  EXPECT_EQ(at_ready[0].second, found_bpm);
}

// A page that reads a song once it hears it is ready reads its pads' presses too.
TEST_F(AnalysisWorker, ASongIsReadyWithItsPresses) {
  LibraryRig rig(dir.path());
  const std::string id = open_beat_song(rig, "p.wav", 3.0);
  // Stays empty if no ready event comes, which tells that failure apart from a song that is ready
  // with no pads.
  std::optional<std::pair<std::size_t, std::size_t>> at_ready;  // pads, press lists
  rig.app->on_event = [&](std::string_view event, const json::Value& payload) {
    if (event != "song-status" || member(payload, "state").as_string() != "ready") return;
    rig.engine->library.with([&](std::map<std::string, SongEntry>& lib) {
      const SongEntry& e = lib.at(id);
      at_ready = std::pair{e.doc.pads.size(), e.presses.size()};
    });
  };
  rig.drain();
  ASSERT_TRUE(at_ready);
  // Without this, a song with no pads would pass the next check as 0 equal to 0.
  EXPECT_GT(at_ready->first, 0u);
  EXPECT_EQ(at_ready->second, at_ready->first);
}

TEST_F(AnalysisWorker, TollixTracksAreFetchedByTheirEncodedIdAndRegistered) {
  FakeTollix tollix;
  const auto wav = beat_wav(3.0);
  const std::string body(wav.begin(), wav.end());
  std::vector<std::string> paths;
  std::mutex m;
  // The handler runs on the server's threads, hence the lock around paths.
  tollix.server().set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard<std::mutex> g(m);
      // target is the request as sent, still percent-encoded, where path would already be decoded.
      // The id "a b/c?" needs all three escapes: a bare slash would split it into two segments and
      // a bare question mark would start a query.
      paths.push_back(req.target);
    }
    if (req.target == "/audio/a%20b%2Fc%3F") {
      res.set_content(body, "audio/wav");
    } else {
      res.status = 404;
    }
    // Handled ends the routing here, so the server needs no routes of its own.
    return httplib::Server::HandlerResponse::Handled;
  });

  LibraryRig rig(dir.path());
  // No HTTP port known yet: nothing happens.
  run_analysis_job(*rig.engine, TcTrack{"a b/c?", "Track", "audio/wav"});
  EXPECT_TRUE(paths.empty());

  rig.engine->link.with([&](LinkStatus& l) { l.http = tollix.port(); });
  run_analysis_job(*rig.engine, TcTrack{"missing", "Other", "audio/wav"});
  auto texts = rig.app->texts("song-status");
  ASSERT_EQ(texts.size(), 1u);
  // rfind with position 0 tests for a prefix. The error text between this prefix and the closing
  // state is left open.
  EXPECT_EQ(texts[0].rfind(R"({"audio":"missing","error":")", 0), 0u) << texts[0];
  EXPECT_NE(texts[0].find(R"("state":"error"})"), std::string::npos);
  EXPECT_TRUE(rig.engine->audio_map.copy().empty());

  run_analysis_job(*rig.engine, TcTrack{"a b/c?", "Track", "audio/wav"});
  const std::string id = song_id_of(wav);
  EXPECT_EQ(rig.engine->audio_map.copy(), (std::map<std::string, std::string>{{"a b/c?", id}}));
  SongEntry e = rig.entry(id);
  ASSERT_TRUE(e.audio);
  EXPECT_EQ(*e.audio, wav);
  EXPECT_EQ(e.mime, "audio/wav");
  EXPECT_EQ(e.doc.name, "Track");
  EXPECT_EQ(e.doc.path, "");
  EXPECT_GT(FakeServices::rebuilds.load(), 0);

  // The queued analysis reads the audio held in memory.
  rig.drain();
  EXPECT_EQ(rig.entry(id).status.state, JobState::Ready);
  // A known audio reference is not fetched again.
  const std::size_t requests = paths.size();
  run_analysis_job(*rig.engine, TcTrack{"a b/c?", "Track", "audio/wav"});
  EXPECT_EQ(paths.size(), requests);
}

TEST_F(AnalysisWorker, TheWorkerThreadRunsQueuedJobs) {
  const auto wav = beat_wav(3.0, 100.0);
  const auto path = dir.path() / "t.wav";
  write_file(path, wav);
  const std::string id = song_id_of(wav);
  auto engine = make_engine(dir.path());
  auto app = std::make_shared<RecordingApp>();
  engine->app.set(app);
  ASSERT_TRUE(start_analysis_worker(engine));
  load_song_and_pads(*engine, id, "t.wav", 0.0, nullptr, "", path.string());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    const bool done = engine->library.with([&](std::map<std::string, SongEntry>& lib) {
      // Both sizes are read in one call to with(). The checks after the loop follow at once, so
      // the analysis and its cache file must be in place by the time the presses match the pads.
      return lib.at(id).presses.size() == lib.at(id).doc.pads.size();
    });
    if (done) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(std::filesystem::exists(analysis_file_path(dir.path(), id)));
  EXPECT_TRUE(engine->library.with([&](std::map<std::string, SongEntry>& lib) { return lib.at(id).analysis != nullptr; }));
}

// An MP3's parts are placed through its packet index: the analysis keeps it
// beside the analysis, for the very file it decoded; a WAV needs none.
TEST_F(AnalysisWorker, AnMp3sPacketIndexIsKeptBesideItsAnalysis) {
  const auto wav = beat_wav(20.0, 100.0);
  const auto wav_path = dir.path() / "t.wav", mp3_path = dir.path() / "t.mp3";
  write_file(wav_path, wav);
  // Needs an ffmpeg with libmp3lame on the path; without one the assertion below fails. The option
  // -nostdin keeps ffmpeg from reading the test's own input.
  const std::string cmd = "ffmpeg -nostdin -loglevel error -y -i '" + wav_path.string() + "' -c:a libmp3lame '" +
                          mp3_path.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  for (const auto& path : {mp3_path, wav_path}) {
    LibraryRig rig(dir.path());
    const std::vector<std::uint8_t> bytes = read_bytes(path);
    const std::string id = song_id_of(bytes);
    load_song_and_pads(*rig.engine, id, path.filename().string(), 0.0, nullptr, "", path.string());
    rig.drain();
    ASSERT_TRUE(rig.entry(id).analysis) << path;
    const auto index_file = decode::packet_index_file_path(dir.path(), id);
    if (path == wav_path) {
      EXPECT_FALSE(std::filesystem::exists(index_file));
      continue;
    }
    // The file's identity is built afresh from its length, its stat data and a sample of its
    // bytes, and the stored index must be accepted for it. The input only points into bytes, which
    // has to outlive it.
    decode::Input in;
    in.data = bytes.data();
    in.size = static_cast<std::int64_t>(bytes.size());
    struct stat sb {};
    ASSERT_EQ(::stat(path.c_str(), &sb), 0);
    const decode::IndexedInput input{bytes.size(), decode::changed_ns(sb), decode::sample_of(in)};
    EXPECT_TRUE(decode::packet_index_of_bytes(read_file(index_file), input));
  }
}

TEST_F(AnalysisWorker, AShortSongIsAnalysedWhileALongOneIs) {
  // The long song's job is held at its start, on its lane, until the short
  // song is ready; with one lane for both, the short one would never start.
  const auto long_path = dir.path() / "long.wav";
  // resize_file needs an existing file, so an empty one is written first. One byte over the bound
  // is enough to send the song to the other lane.
  write_file(long_path, std::vector<std::uint8_t>{});
  std::filesystem::resize_file(long_path, kShortSongMostBytes + 1);  // zeros: refused once let go
  const auto wav = beat_wav(3.0);
  const auto short_path = dir.path() / "short.wav";
  write_file(short_path, wav);
  const std::string long_id = "00000000000000d0", short_id = song_id_of(wav);

  auto engine = make_engine(dir.path());
  auto app = std::make_shared<RecordingApp>();
  engine->app.set(app);
  // Shared with the workers, which outlive the test.
  struct Seen {
    std::mutex m;
    std::condition_variable changed;
    bool short_ready = false, long_held = false, short_ready_while_held = false;
  };
  auto seen = std::make_shared<Seen>();
  app->on_event = [seen, long_id, short_id](std::string_view event, const json::Value& payload) {
    if (event != "song-status") return;
    const std::string hash = member(payload, "hash").as_string(), state = member(payload, "state").as_string();
    std::unique_lock lock(seen->m);
    if (hash == short_id && state == "ready") seen->short_ready = true;
    // Holds the long job only once, inside its own event. wait_for releases the mutex while it
    // waits, so the short song's events can get in and set short_ready; holding it throughout
    // would block them until the time ran out. The stored result is false if the 60 seconds pass
    // first.
    if (hash == long_id && state == "analyzing" && !seen->long_held) {
      seen->long_held = true;
      seen->changed.notify_all();
      seen->short_ready_while_held =
          seen->changed.wait_for(lock, std::chrono::seconds(60), [&] { return seen->short_ready; });
    }
    seen->changed.notify_all();
  };
  ASSERT_TRUE(start_analysis_worker(engine));
  load_song_and_pads(*engine, long_id, "long.wav", 0.0, nullptr, "", long_path.string());
  {
    std::unique_lock lock(seen->m);  // the long job has begun before the short song is opened
    ASSERT_TRUE(seen->changed.wait_for(lock, std::chrono::seconds(60), [&] { return seen->long_held; }));
  }
  load_song_and_pads(*engine, short_id, "short.wav", 0.0, nullptr, "", short_path.string());
  const auto status = [&](const std::string& id) {
    return engine->library.with([&](std::map<std::string, SongEntry>& lib) { return lib.at(id).status; });
  };
  // Longer than the 60 seconds the long job may be held, so that if the short song never gets
  // ready, the held job can still end and the test fails on its checks.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (status(long_id).state != JobState::Error && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(seen->short_ready_while_held);
  EXPECT_EQ(status(short_id).state, JobState::Ready);
  EXPECT_EQ(status(long_id).error, "unsupported audio format: not an audio file");
}

TEST(AnalysisLanes, ShortSongsTakeTheShortLaneByTheirSize) {
  TempDir dir;
  auto engine = make_engine(dir.path());
  const auto small = dir.path() / "small.wav", large = dir.path() / "large.wav";
  write_file(small, std::vector<std::uint8_t>(1000, 1));
  write_file(large, std::vector<std::uint8_t>{});
  std::filesystem::resize_file(large, kShortSongMostBytes + 1);
  // The bound itself still counts as short: exactly kShortSongMostBytes takes the short lane, one
  // byte more does not. The same holds whether the audio is held in memory or lies in a file.
  auto at_bound = std::make_shared<const std::vector<std::uint8_t>>(kShortSongMostBytes, 0);
  auto over_bound = std::make_shared<const std::vector<std::uint8_t>>(kShortSongMostBytes + 1, 0);
  // The entries are written straight into the library and no worker is started, so only the choice
  // of lane is tested.
  engine->library.with([&](std::map<std::string, SongEntry>& lib) {
    lib["small"].doc.path = small.string();
    lib["large"].doc.path = large.string();
    lib["held at the bound"].audio = at_bound;
    lib["held over it"].audio = over_bound;
    lib["gone"].doc.path = (dir.path() / "gone.wav").string();
  });
  // A merge goes by the size of its song, like the analysis. Where the song or its file is gone
  // there is no size to go by, and the job takes the short lane; a fetch takes the other one.
  const struct {
    const char* name;
    AnalysisJob job;
    bool short_lane;
  } cases[] = {
      {"small file", AnalyzeSong{"small", false}, true},
      {"its merge", MergeStems{"small"}, true},
      {"large file", AnalyzeSong{"large", true}, false},
      {"its merge", MergeStems{"large"}, false},
      {"held at the bound", AnalyzeSong{"held at the bound", false}, true},
      {"held over it", AnalyzeSong{"held over it", false}, false},
      {"a file gone", AnalyzeSong{"gone", false}, true},
      {"a song gone", AnalyzeSong{"unknown", false}, true},
      {"a fetch from Tollix", TcTrack{"x", "X", "audio/wav"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(takes_short_lane(*engine, c.job), c.short_lane) << c.name;
}

}  // namespace
}  // namespace tavrik::test
