// The stems worker's jobs, worker count and folder limit, on an engine of the test's own.
#include "stem_jobs/stems_worker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <future>
#include <thread>

#include "decode/decode.h"
#include "engine/library_support.h"
#include "engine/slots.h"
#include "engine/stem_model_slot.h"
#include "engine/stems_access.h"
#include "model/song_id.h"
#include "stem_jobs/stems_status.h"
#include "stem_jobs/stems_store.h"
#include "stems/segments.h"
#include "stems/stem_model.h"
#include "stems/stems_file.h"
#include "support/temp_dir.h"

namespace tavrik {
namespace {

namespace fs = std::filesystem;
const fs::path kModels = TAVRIK_STEM_MODELS;

TEST(StemsWorkerCount, FollowsProcessorsMemoryAndTheCap) {
  const struct {
    unsigned processors;
    std::optional<double> gib;
    unsigned workers;
  } cases[] = {{8, 16.0, 6},  {4, 8.0, 3},         {32, 64.0, 12},     {1, 64.0, 1},   {0, 64.0, 1},
               {8, 64.0, 7},  {8, 4.0, 1},         {8, 7.3, 3},        {32, 256.0, 12}, {2, 1.0, 1},
               {8, std::nullopt, 2}, {2, std::nullopt, 1}, {16, 4.9, 2}, {16, 1.0, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(stems::separation_worker_count(c.processors, c.gib), c.workers)
        << c.processors << " processors, " << (c.gib ? *c.gib : -1) << " GiB";
}

// A sparse file of `bytes` with its modification time at `mtime_s`.
void sparse(const fs::path& p, std::uint64_t bytes, long mtime_s) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes)), 0);
  const timespec t[2] = {{mtime_s, 0}, {mtime_s, 0}};
  ASSERT_EQ(::futimens(fd, t), 0);
  ::close(fd);
}

TEST(StemsFolderLimit, OldestFilesGoUntilTheFolderFits) {
  constexpr std::uint64_t GiB = 1ull << 30;
  TempDir dir;
  const std::string kept = "00000000000000aa";
  sparse(dir.path() / (kept + ".stm"), GiB / 2, 500);  // just written, yet oldest
  sparse(dir.path() / "0000000000000001.stm", GiB, 1000);
  sparse(dir.path() / "0000000000000002.stm", GiB, 2000);
  sparse(dir.path() / "0000000000000003.stm", GiB, 3000);
  sparse(dir.path() / "0000000000000004.stm", GiB, 4000);
  sparse(dir.path() / "0000000000000005.stm.tmp", 2 * GiB, 100);
  sparse(dir.path() / ".stm", GiB, 100);
  sparse(dir.path() / "song.wav", GiB, 100);
  trim_stems_folder(dir.path(), kept);
  EXPECT_EQ(dir.files_starting(""), (std::vector<std::string>{".stm", "0000000000000003.stm", "0000000000000004.stm",
                                                              "0000000000000005.stm.tmp", kept + ".stm", "song.wav"}));

  // Exactly the limit stays; a lone file over it stays too.
  TempDir full;
  for (int i = 1; i <= 3; ++i) sparse(full.path() / ("000000000000000" + std::to_string(i) + ".stm"), GiB, i);
  trim_stems_folder(full.path(), kept);
  EXPECT_EQ(full.files_starting("").size(), 3u);
  TempDir big;
  sparse(big.path() / (kept + ".stm"), 4 * GiB, 1);
  trim_stems_folder(big.path(), kept);
  EXPECT_EQ(big.files_starting("").size(), 1u);
}

TEST(StemModelPath, TheVariableIsUsedOnlyWhenItNamesAFile) {
  TempDir dir;
  test::write_file(dir.path() / "model.onnx", "x");
  const struct {
    std::string value;
    std::optional<fs::path> found;
  } cases[] = {{(dir.path() / "model.onnx").string(), dir.path() / "model.onnx"},
               {dir.path().string(), std::nullopt},
               {(dir.path() / "missing.onnx").string(), std::nullopt},
               {"", std::nullopt}};
  for (const auto& c : cases) {
    ::setenv("TAVRIK_MODEL", c.value.c_str(), 1);
    EXPECT_EQ(resolve_model_path(), c.found) << c.value;
  }
  ::unsetenv("TAVRIK_MODEL");
  EXPECT_EQ(resolve_model_path(), std::nullopt);
}

class StemsJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.emplace(dir.path());
    const std::vector<std::uint8_t> wav = test::beat_wav(3.0, 120.0, 44100);
    id = song_id_of(wav);
    test::write_file(dir.path() / "song.wav", wav);
    rig->engine->library.with([&](auto& lib) {
      SongEntry e;
      e.doc.hash = id;
      e.doc.name = "song.wav";
      e.doc.path = (dir.path() / "song.wav").string();
      lib[id] = std::move(e);
    });
  }
  JobStatus status() { return stems_status_of(*rig->engine, id); }
  fs::path stm() const { return stems_file_path(dir.path(), id); }

  TempDir dir;
  std::optional<test::LibraryRig> rig;
  std::string id;
};

TEST_F(StemsJobs, ModelMissingBrokenCancelledAndThenSplit) {
  ::unsetenv("TAVRIK_MODEL");
  EXPECT_EQ(status(), (JobStatus{JobState::None, 0.0f, "no model"}));
  run_stems_job(rig->engine, id);
  EXPECT_EQ(status(), (JobStatus{JobState::Error, 0.0f, "the separation model (models/htdemucs.onnx) is missing"}));

  const fs::path garbage = kModels / "not_a_model.onnx";
  ::setenv("TAVRIK_MODEL", garbage.c_str(), 1);
  run_stems_job(rig->engine, id);
  EXPECT_EQ(status().error.rfind("model " + garbage.string() + ": ", 0), 0u) << status().error;

  // Cancelled once working: the job ends in "cancelled" and leaves no stems file.
  ::setenv("TAVRIK_MODEL", (kModels / "shares.onnx").c_str(), 1);
  EXPECT_EQ(status().state, JobState::Error);
  rig->app->on_event = [](std::string_view ev, const json::Value& p) {
    if (ev == "stems" && p.get("state")->as_string() == "working") stems_cancel().store(true);
  };
  run_stems_job(rig->engine, id);
  EXPECT_EQ(status(), (JobStatus{JobState::Error, 0.0f, "cancelled"}));
  EXPECT_FALSE(fs::exists(stm()));
  EXPECT_TRUE(fs::is_empty(dir.path() / "stems"));  // the file begun for the stems goes too
  EXPECT_TRUE(rig->take_jobs().empty());

  // The next job clears the flag and runs to the end.
  rig->app->on_event = nullptr;
  rig->app->clear();
  run_stems_job(rig->engine, id);
  EXPECT_EQ(status(), (JobStatus{JobState::Ready, 1.0f, ""}));
  ASSERT_TRUE(fs::is_regular_file(stm()));
  EXPECT_FALSE(fs::exists(stm().string() + ".tmp"));
  const std::vector<std::string> events = rig->app->texts("stems");
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front(), R"({"error":"","hash":")" + id + R"(","progress":0.009999999776482582,"state":"working"})");
  EXPECT_EQ(events.back(), R"({"error":"","hash":")" + id + R"(","progress":1.0,"state":"ready"})");
  const std::vector<AnalysisJob> jobs = rig->take_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(std::get<MergeStems>(jobs[0]).id, id);

  // Six stems of 3 s at 22,050 Hz; bass, vocals and other keep the model's shares.
  for (const char* name : {"kick", "snare", "hat", "bass", "vocals", "other"}) {
    auto s = read_stem_samples(dir.path(), id, name);
    ASSERT_TRUE(s) << name << ": " << s.error();
    EXPECT_EQ(s->sample_rate, 22050u);
    EXPECT_EQ(s->samples.size(), 66150u) << name;
  }

  // A file on disk answers "ready" and the next job only merges.
  run_stems_job(rig->engine, id);
  EXPECT_EQ(rig->take_jobs().size(), 1u);
  fs::remove(stm());
  EXPECT_EQ(status(), (JobStatus{JobState::None, 0.0f, ""}));
}

// The job writes each stem into its file as the separation makes it; the file
// holds the same bytes as the six stems made in memory and written whole.
// A 20 s song at 48 kHz: brought to the model's rate, three windows, and a
// drum split over many blocks of frames.
TEST_F(StemsJobs, TheFileWrittenAsTheStemsComeEqualsTheWholeImage) {
  const fs::path model = kModels / "both.onnx";
  ::setenv("TAVRIK_MODEL", model.c_str(), 1);
  drop_stem_model();  // a model an earlier job left loaded is another one
  const std::vector<std::uint8_t> wav = test::beat_wav(20.0, 128.0, 48000);
  const std::string long_id = song_id_of(wav);
  const fs::path path = dir.path() / "long.wav";
  test::write_file(path, wav);
  rig->engine->library.with([&](auto& lib) {
    SongEntry e;
    e.doc.hash = long_id;
    e.doc.name = "long.wav";
    e.doc.path = path.string();
    lib[long_id] = std::move(e);
  });
  run_stems_job(rig->engine, long_id);
  ASSERT_EQ(stems_status_of(*rig->engine, long_id), (JobStatus{JobState::Ready, 1.0f, ""}));
  // Nothing but the stems file is left in the folder: no temporary, no scratch file.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path() / "stems")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{long_id + ".stm"});

  auto audio = decode::decode_stereo(wav, "wav");
  ASSERT_TRUE(audio) << audio.error();
  auto loaded = stems::load_stem_model(model);
  ASSERT_TRUE(loaded) << loaded.error();
  const std::atomic<bool> go{false};
  const unsigned workers = stems::separation_worker_count(std::thread::hardware_concurrency(), stems::total_memory_gib());
  auto tracks = stems::separate_stems(**loaded, audio->left, audio->right, audio->sample_rate, workers, [](float) {}, go);
  ASSERT_TRUE(tracks) << tracks.error();
  const char* stem_names[] = {"kick", "snare", "hat", "bass", "vocals", "other"};
  std::vector<stems::StemTrack> named;
  for (std::size_t i = 0; i < tracks->size(); ++i) named.push_back({stem_names[i], (*tracks)[i]});
  const std::string image = stems::write_stems_file(stems::kStemRate, named);
  std::ifstream f(stems_file_path(dir.path(), long_id), std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_EQ(written.size(), image.size());
  std::size_t first_diff = 0;
  while (first_diff < image.size() && written[first_diff] == image[first_diff]) ++first_diff;
  EXPECT_EQ(first_diff, image.size()) << "of " << image.size() << " bytes, stem length " << (*tracks)[0].size();
}

// A TAVRIK_MODEL that names no regular file is passed over, and the job's
// error says what lies there.
TEST_F(StemsJobs, AVariableThatNamesNoFileSaysWhatItNames) {
  drop_stem_model();  // searched for again
  const fs::path fifo = dir.path() / "model.fifo", loop = dir.path() / "loop.onnx";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(loop, loop);
  const std::string missing = "the separation model (models/htdemucs.onnx) is missing: TAVRIK_MODEL is ";
  const struct {
    std::string value;
    std::string error;
  } cases[] = {
      {fifo.string(), missing + fifo.string() + ", a FIFO"},
      {"/dev/null", missing + "/dev/null, a character device"},
      {dir.path().string(), missing + dir.path().string() + ", a folder"},
      {loop.string(), missing + loop.string() + ", a loop of links"},
      {(dir.path() / "none.onnx").string(), missing + (dir.path() / "none.onnx").string() + ", which does not exist"},
      {(dir.path() / "song.wav" / "x").string(), missing + (dir.path() / "song.wav" / "x").string() + ", which does not exist"},
  };
  for (const auto& c : cases) {
    ::setenv("TAVRIK_MODEL", c.value.c_str(), 1);
    run_stems_job(rig->engine, id);  // a FIFO is never opened: the job ends at once
    EXPECT_EQ(status(), (JobStatus{JobState::Error, 0.0f, c.error})) << c.value;
  }
  ::unsetenv("TAVRIK_MODEL");
  // The statuses are the process's: the next test of this song starts from none
  // (a stored "ready" without its file counts as none).
  set_stems_status(*rig->engine, id, JobState::Ready, 1.0f, "");
  EXPECT_EQ(status().state, JobState::None);
}

// A file that does not read is no split: the status says "none" and the next
// job makes the stems again.
TEST_F(StemsJobs, DamagedStemsFileIsMadeAgain) {
  ::setenv("TAVRIK_MODEL", (kModels / "shares.onnx").c_str(), 1);
  fs::create_directories(stm().parent_path());
  const std::string cut = std::string("VYXSTEM1") + std::string(40, '\x7f');
  for (const std::string& damaged : {std::string("not a stems file"), cut, std::string()}) {
    test::write_file(stm(), damaged);
    EXPECT_EQ(status().state, JobState::None);
    run_stems_job(rig->engine, id);
    EXPECT_EQ(status(), (JobStatus{JobState::Ready, 1.0f, ""}));
    auto vocals = read_stem_samples(dir.path(), id, "vocals");
    ASSERT_TRUE(vocals) << vocals.error();
    EXPECT_EQ(vocals->samples.size(), 66150u);
  }
}

// Opening a FIFO for reading waits for a writer: where the stems file should
// be, one counts as no split and is never waited on.
TEST_F(StemsJobs, FifoInPlaceOfTheStemsFileDoesNotBlock) {
  fs::create_directories(stm().parent_path());
  ASSERT_EQ(::mkfifo(stm().c_str(), 0644), 0);
  auto probe = std::async(std::launch::async, [&] {
    return std::make_pair(status().state, read_stem_audio(dir.path(), id, "vocals").error());
  });
  if (probe.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Let the blocked reader go before failing.
    int writer = ::open(stm().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    probe.wait();
    ::close(writer);
    FAIL() << "reading the stems FIFO blocked";
  }
  EXPECT_EQ(probe.get(), std::make_pair(JobState::None, std::string("not split yet")));
}

TEST(StemsTemporaries, StaleOnesGoAtStart) {
  TempDir dir;
  fs::create_directories(dir.path() / "stems");
  for (const char* name : {"0000000000000001.stm.tmp", "0000000000000002.stm", "0000000000000003.tmp", "notes.txt"})
    test::write_file(dir.path() / "stems" / name, "x");
  remove_stale_stems_temporaries(dir.path());
  EXPECT_EQ(dir.files_starting("", "stems"),
            (std::vector<std::string>{"0000000000000002.stm", "0000000000000003.tmp", "notes.txt"}));
}

// A model that loads but fails when run is let go, so that once the file is
// mended the next job loads it again.
TEST_F(StemsJobs, ModelThatFailsToRunIsLoadedAgain) {
  drop_stem_model();
  const fs::path model = dir.path() / "model.onnx";
  fs::copy_file(kModels / "short_output.onnx", model);
  ::setenv("TAVRIK_MODEL", model.c_str(), 1);
  run_stems_job(rig->engine, id);
  EXPECT_EQ(status().state, JobState::Error);
  EXPECT_EQ(status().error.rfind("model: unexpected output sizes", 0), 0u) << status().error;

  fs::copy_file(kModels / "both.onnx", model, fs::copy_options::overwrite_existing);
  run_stems_job(rig->engine, id);
  EXPECT_EQ(status(), (JobStatus{JobState::Ready, 1.0f, ""}));
  drop_stem_model();
}

TEST_F(StemsJobs, UnknownSongsAndIdsThatAreNoSongIds) {
  for (const std::string bad : {"0123456789abcdef", "../../etc/passwd", "0123456789ABCDEF"}) {
    run_stems_job(rig->engine, bad);
    EXPECT_EQ(stems_status_of(*rig->engine, bad), (JobStatus{JobState::Error, 0.0f, "no such song"})) << bad;
  }
}

TEST_F(StemsJobs, RequestsQueueOnlySongsThatAreNotUnderWay) {
  auto [tx, rx] = make_channel<std::string>();
  stems_tx_slot().with([&](std::optional<Sender<std::string>>& slot) { slot = std::move(tx); });
  EXPECT_EQ(request_stems(*rig->engine, id).state, JobState::Queued);
  EXPECT_EQ(request_stems(*rig->engine, id).state, JobState::Queued);
  EXPECT_EQ(rx.try_recv(), std::optional<std::string>(id));
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  set_stems_status(*rig->engine, id, JobState::Error, 0.0f, "cancelled");
  EXPECT_EQ(request_stems(*rig->engine, id).state, JobState::Queued);
  EXPECT_EQ(rx.try_recv(), std::optional<std::string>(id));
  stems_tx_slot().with([](std::optional<Sender<std::string>>& slot) { slot.reset(); });
}

// The sink's spacing counts the times it is given, so that no busy machine
// moves an update across the 250 ms.
TEST(StemsProgressSink, ClampsAndDropsUpdatesWithin250Ms) {
  using namespace std::chrono_literals;
  TempDir dir;
  test::LibraryRig rig(dir.path());
  const StemsProgress::Time made{};
  StemsProgress sink(rig.engine, "00000000000000ab", made);
  sink.report_at(0.5f, made + 250ms);  // too soon after the making: dropped
  EXPECT_TRUE(rig.app->texts("stems").empty());
  sink.report_at(1.5f, made + 251ms);
  sink.report_at(0.6f, made + 501ms);  // 250 ms after the last one: dropped
  EXPECT_EQ(rig.app->texts("stems"),
            std::vector<std::string>{R"({"error":"","hash":"00000000000000ab","progress":0.9900000095367432,"state":"working"})"});
}

// A split reports progress very often; the page gets at most four updates a
// second however fast they come.
TEST(StemsProgressSink, AStreamOfUpdatesGoesOutFourTimesASecondAtMost) {
  using namespace std::chrono_literals;
  TempDir dir;
  test::LibraryRig rig(dir.path());
  const StemsProgress::Time made{};
  StemsProgress sink(rig.engine, "00000000000000ab", made);
  for (int i = 0; i * 5ms < 1100ms; ++i) sink.report_at(0.001f * static_cast<float>(i), made + i * 5ms);
  EXPECT_EQ(rig.app->texts("stems").size(), 4u);  // at 255, 510, 765 and 1020 ms
}

}  // namespace
}  // namespace tavrik
