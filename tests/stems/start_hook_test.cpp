// The worker start hook and the separation's worker threads.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "host/threads.h"
#include "stems/start_hook.h"
#include "stems/workers.h"

namespace tavrik::stems {
namespace {

// Runs small lambdas on worker threads and compares what each index left behind. A lambda writes
// to its own vector element or to an atomic, so no lock is needed, and results are read only once
// the workers' call has returned or thrown. The hook test reads nice values before it registers
// anything, because nothing here takes a registration back. The last test starts workers from a
// SCHED_FIFO thread.
std::atomic<int> g_hook_runs{0};
void counting_hook() {
  ++g_hook_runs;
  host::lower_thread_priority();
}
// Adds 1000 so that even one run of the second hook would lift the count far past the 4 expected.
void other_hook() { g_hook_runs += 1000; }

// Linux keeps a nice value per thread, so the thread's own id is passed; the process id would read
// the main thread.
int own_nice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))); }

TEST(StartHook, RunsOncePerThreadAndOnlyOnceRegistered) {
  // Nothing registered: the workers run as they started.
  std::vector<int> nice_before(3);
  run_workers(3, [&](std::size_t i) {
    run_worker_start_hook_once();
    nice_before[i] = own_nice();
  });
  EXPECT_EQ(g_hook_runs, 0);
  EXPECT_EQ(nice_before, std::vector<int>(3, own_nice()));

  register_worker_start_hook(counting_hook);
  register_worker_start_hook(other_hook);  // the first registration stays
  std::vector<int> nice_after(4);
  run_workers(4, [&](std::size_t i) {
    for (int k = 0; k < 5; ++k) run_worker_start_hook_once();
    nice_after[i] = own_nice();
  });
  EXPECT_EQ(g_hook_runs, 4);
  EXPECT_EQ(nice_after, std::vector<int>(4, 10));
}

TEST(Workers, AFaultInOneWorkerSurfacesAfterAllHaveEnded) {
  std::atomic<int> done{0};
  EXPECT_THROW(run_workers(4,
                           [&](std::size_t i) {
                             if (i == 2) throw std::runtime_error("broken");
                             ++done;
                           }),
               std::runtime_error);
  EXPECT_EQ(done, 3);
}

// Many short steps, as the drum split runs them: every index once per step,
// a fault rethrown without losing the team, and a team of no helpers.
TEST(WorkerTeam, RunsEveryIndexOncePerStepAndSurvivesAFault) {
  for (unsigned helpers : {0u, 3u}) {
    WorkerTeam team(helpers);
    for (int step = 0; step < 200; ++step) {
      // Counts cycle from 0 to 6, so with three helpers a step may have no work, fewer indices
      // than threads, or more.
      const std::size_t count = static_cast<std::size_t>(step % 7);
      std::vector<std::atomic<int>> hits(count);
      team.run(count, [&](std::size_t i) { ++hits[i]; });
      for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(hits[i], 1) << helpers << " " << step << " " << i;
    }
    std::atomic<int> done{0};
    EXPECT_THROW(team.run(5,
                          [&](std::size_t i) {
                            if (i == 1) throw std::runtime_error("broken");
                            ++done;
                          }),
                 std::runtime_error);
    EXPECT_EQ(done, 4);
    std::vector<int> pieces(10, 0);
    team.run_pieces(10, 3, [&](std::size_t first, std::size_t end) {
      // Each element gets the length of its piece: 10 cut by 3 gives 0 to 3, 3 to 6, 6 to 9 and 9
      // to 10, hence nine threes and a one. Adding instead of assigning exposes an index handled
      // twice.
      for (std::size_t i = first; i < end; ++i) pieces[i] += static_cast<int>(end - first);
    });
    EXPECT_EQ(pieces, (std::vector<int>{3, 3, 3, 3, 3, 3, 3, 3, 3, 1}));
  }
}

struct FifoProbe {
  // SCHED_OTHER is 0 on Linux, so starting at -1 keeps an unwritten slot from passing as the
  // normal policy.
  int creator_policy = -1;
  std::vector<int> worker_policies = std::vector<int>(3, -1);
};

void* fifo_main(void* p) {
  auto* probe = static_cast<FifoProbe*>(p);
  sched_param sp{};
  int policy = 0;
  pthread_getschedparam(pthread_self(), &policy, &sp);
  probe->creator_policy = policy;
  run_workers(3, [&](std::size_t i) { probe->worker_policies[i] = sched_getscheduler(0); });
  return nullptr;
}

TEST(Workers, StartedFromARealTimeThreadTheyRunAtTheNormalPolicy) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Without this the new thread inherits its creator's policy and the SCHED_FIFO set below is
  // ignored.
  pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
  pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
  sched_param sp{};
  sp.sched_priority = 10;
  pthread_attr_setschedparam(&attr, &sp);
  FifoProbe probe;
  pthread_t t;
  const int rc = pthread_create(&t, &attr, fifo_main, &probe);
  pthread_attr_destroy(&attr);
  if (rc != 0) GTEST_SKIP() << "SCHED_FIFO is refused here";
  pthread_join(t, nullptr);
  EXPECT_EQ(probe.creator_policy, SCHED_FIFO);
  EXPECT_EQ(probe.worker_policies, std::vector<int>(3, SCHED_OTHER));
}

}  // namespace
}  // namespace tavrik::stems
