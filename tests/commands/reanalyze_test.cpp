#include <gtest/gtest.h>

#include <filesystem>

#include "analysis/analysis.h"
#include "call_support.h"
#include "commands/dispatcher.h"
#include "engine/channel.h"
#include "engine/engine_state.h"
#include "engine/file_write.h"
#include "engine/song_library.h"
#include "host/app.h"
#include "support/temp_dir.h"

namespace {

using namespace tavrik;

// The engine the commands of this executable reach, with an analysis queue
// that the tests read.
struct CommandEngine : ::testing::Environment {
  static inline TempDir* dir = nullptr;
  static inline std::shared_ptr<EngineState> engine;
  static inline std::optional<Receiver<AnalysisJob>> jobs;
  void SetUp() override {
    dir = new TempDir;
    engine = std::make_shared<EngineState>(dir->path(), default_settings());
    auto [tx, rx] = make_channel<AnalysisJob>();
    engine->analysis_tx.set(std::move(tx));
    jobs.emplace(std::move(rx));
    publish_engine(engine);
  }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new CommandEngine);

std::vector<AnalysisJob> take_jobs() {
  std::vector<AnalysisJob> out;
  while (auto j = CommandEngine::jobs->try_recv()) out.push_back(std::move(*j));
  return out;
}

TEST(Reanalyze, DropsTheAnalysisAndQueuesAForcedJob) {
  EngineState& e = *CommandEngine::engine;
  const std::string id = "0000000000000c01";
  ASSERT_FALSE(write_analysis_file(analysis_file_path(e.data_dir, id), Analysis{}, atomic_file_writer()));
  load_song_and_pads(e, id, "x", 0.0, nullptr, "", "");
  take_jobs();

  EXPECT_EQ(test::call_text("reanalyze", json::Object{{"hash", "0000000000000c02"}}), "null");
  EXPECT_TRUE(take_jobs().empty());

  EXPECT_EQ(test::call_text("reanalyze", json::Object{{"hash", id}}), "null");
  auto jobs = take_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  const auto* job = std::get_if<AnalyzeSong>(&jobs[0]);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->id, id);
  EXPECT_TRUE(job->force);
  EXPECT_FALSE(std::filesystem::exists(analysis_file_path(e.data_dir, id)));
  EXPECT_FALSE(e.library.with([&](std::map<std::string, SongEntry>& lib) { return lib.at(id).analysis != nullptr; }));

  EXPECT_EQ(test::call_text("reanalyze", json::Object{}),
            "error: invalid args `hash` for command `reanalyze`: command reanalyze missing required key hash");
}

}  // namespace
