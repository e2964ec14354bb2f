/*
 * Checks the record that holds the engine's shared state: its start values, the bounded log of
 * fired presses, the exchange of schedule snapshots, the locks of its parts, the analysis queue
 * and the slots of the whole process. Each engine is built over a temporary folder, so most tests
 * stand alone. Order matters for the process-wide engine: the death test needs none published, and
 * PublishedOnce publishes one without taking it back.
 */
#include "engine/engine_state.h"

#include <future>
#include <thread>

#include "engine/slots.h"
#include "support.h"

namespace tavrik {
namespace {

using namespace std::chrono_literals;

TEST(EngineState, FreshRecord) {
  TempDir dir;
  auto e = test::make_engine(dir.path());
  EXPECT_TRUE(e->state_changed);
  EXPECT_FALSE(e->resolume_watch);
  EXPECT_EQ(e->fired_count, 0u);
  EXPECT_EQ(e->schedule_gen, 0u);
  // A schedule is there before the first publish: readers get an empty snapshot, not null.
  auto sched = e->current_schedule();
  ASSERT_TRUE(sched);
  EXPECT_TRUE(sched->entries.empty());
  EXPECT_FALSE(sched->folder);
  EXPECT_EQ(sched->fps, 0.0);
  EXPECT_FALSE(sched->preview);
  Clock c = e->clock.copy();
  EXPECT_EQ(c.fps, 30.0);
  EXPECT_EQ(c.updated_s, -1e9);
  EXPECT_FALSE(c.running);
  EXPECT_EQ(json::to_text(e->resolume_status.copy()), R"({"ok":null})");
  EXPECT_EQ(json::to_text(e->midi_status.copy()), "{}");
  EXPECT_EQ(e->tc.copy(), TcState{});
  LinkStatus l = e->link.copy();
  EXPECT_FALSE(l.linked);
  EXPECT_EQ(l.http, 0);
  EXPECT_EQ(e->settings.copy(), default_settings());
  EXPECT_EQ(e->data_dir, dir.path());
  EXPECT_EQ(e->app_handle(), nullptr);
  EXPECT_GE(e->engine_time(), 0.0);
  EXPECT_EQ(e->engine_time(e->started + 1500ms), 1.5);
}

TEST(EngineState, FiredLogKeepsTheLatest300) {
  TempDir dir;
  auto e = test::make_engine(dir.path());
  // 301 presses with ms 0 to 300 go in; the one with ms 0 drops out, which leaves 1 to 300.
  for (std::uint64_t i = 0; i < 301; ++i) e->append_fired(FiredPress{i, "s", "p", "l", "#000000"});
  auto log = e->fired_log.copy();
  ASSERT_EQ(log.size(), 300u);
  EXPECT_EQ(log.front().ms, 1u);
  EXPECT_EQ(log.back().ms, 300u);
}

TEST(EngineState, ReaderKeepsItsScheduleWhileANewOneIsPublished) {
  TempDir dir;
  auto e = test::make_engine(dir.path());
  auto first = std::make_shared<ScheduleSnapshot>();
  first->entries.push_back(ScheduleEntry{"a", std::make_shared<ScheduledPress>(), 10.0, 1.0, false});
  e->publish_schedule(first);
  EXPECT_EQ(e->schedule_gen, 1u);
  // The reader's own reference. The test then drops its pointer and the engine moves on to another
  // snapshot, yet the entry must still be readable through this one.
  auto held = e->current_schedule();
  first.reset();
  e->publish_schedule(std::make_shared<ScheduleSnapshot>());
  EXPECT_EQ(e->schedule_gen, 2u);
  ASSERT_EQ(held->entries.size(), 1u);
  EXPECT_EQ(held->entries[0].song, "a");
  EXPECT_TRUE(e->current_schedule()->entries.empty());
}

TEST(EngineState, PartsDoNotWaitForEachOther) {
  TempDir dir;
  auto e = test::make_engine(dir.path());
  // This thread keeps the settings locked until the test ends; if the preview shared that lock,
  // the other thread would still be waiting after 30 s.
  auto held = e->settings.lock();
  auto done = std::async(std::launch::async, [&] {
    e->preview.with([](PreviewState& p) { p.playing = true; });
    return e->preview.copy().playing;
  });
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(done.get());
}

TEST(EngineState, LockStaysUsableAfterAFailureInside) {
  TempDir dir;
  auto e = test::make_engine(dir.path());
  EXPECT_THROW(e->settings.with([](Settings& s) {
    s.lang = "en";
    throw std::runtime_error("x");
  }),
               std::runtime_error);
  // The copy needs the same lock, so it would hang if the exception had left it taken. The value
  // also shows that changes made before the throw stay; nothing is rolled back.
  EXPECT_EQ(e->settings.copy().lang, "en");
}

TEST(EngineState, AnalysisQueue) {
  TempDir dir;
  auto e = test::make_engine(dir.path());
  // With no queue set yet, the send reports false.
  EXPECT_FALSE(e->send_analysis_job(AnalyzeSong{"a", false}));
  {
    // The inner block ends the receiver's life, while the engine keeps the sender it was given.
    auto [tx, rx] = make_channel<AnalysisJob>();
    e->analysis_tx.set(tx);
    EXPECT_TRUE(e->send_analysis_job(AnalyzeSong{"a", true}));
    EXPECT_TRUE(e->send_analysis_job(MergeStems{"b"}));
    // Jobs come out in the order they were sent; after the second one the queue is empty and the
    // timed receive gives up after 1 ms.
    AnalysisJob j = rx.recv();
    ASSERT_TRUE(std::holds_alternative<AnalyzeSong>(j));
    EXPECT_TRUE(std::get<AnalyzeSong>(j).force);
    EXPECT_EQ(std::get<MergeStems>(*rx.try_recv()).id, "b");
    EXPECT_FALSE(rx.recv_for(1ms));
  }
  // The worker's end is gone: the job is dropped.
  EXPECT_FALSE(e->send_analysis_job(MergeStems{"c"}));
}

TEST(EngineState, ChannelAcrossThreads) {
  auto [tx, rx] = make_channel<int>();
  std::thread producer([tx = tx] {
    for (int i = 0; i < 1000; ++i) tx.send(i);
  });
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(rx.recv(), i);
  producer.join();
}

// Drops every event; the test only compares the handle's address.
struct FakeApp : AppHandle {
  void emit(std::string_view, const json::Value&) override {}
  void show_main_window() override {}
};

TEST(EngineState, PublishedOnce) {
  TempDir dir;
  auto first = test::make_engine(dir.path());
  auto app = std::make_shared<FakeApp>();
  // The first handle stays: a second set is refused and changes nothing. Publishing an engine
  // follows the same rule below.
  EXPECT_TRUE(first->app.set(app));
  EXPECT_FALSE(first->app.set(std::make_shared<FakeApp>()));
  EXPECT_EQ(first->app_handle(), app.get());
  EXPECT_EQ(published_engine(), nullptr);
  EXPECT_TRUE(publish_engine(first));
  EXPECT_FALSE(publish_engine(test::make_engine(dir.path())));
  EXPECT_EQ(&engine(), first.get());
  EXPECT_EQ(engine_ref(), first);
}

// Death tests run before the others, so no engine is published yet.
TEST(EngineStateDeathTest, NoEngineIsFatal) {
  ASSERT_EQ(published_engine(), nullptr);
  // The call runs in a child process, so its end does not stop this one; the text is matched
  // against what the child wrote to stderr.
  EXPECT_DEATH(engine(), "engine");
}

TEST(ProcessSlots, StartEmpty) {
  EXPECT_FALSE(fire_quit());
  EXPECT_FALSE(fire_ack());
  EXPECT_FALSE(stems_cancel());
  EXPECT_EQ(link_socket_slot().copy(), nullptr);
  EXPECT_FALSE(stems_tx_slot().copy());
  EXPECT_EQ(app_handle_slot().get(), nullptr);
  std::lock_guard<std::mutex> g(rebuild_lock());
}

}  // namespace
}  // namespace tavrik
