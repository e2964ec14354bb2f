// Each long-lived thread asks for its 2 MiB stack; one that cannot be created
// leaves its work out for the run, says so once, and the process goes on.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "engine/analysis_worker.h"
#include "engine/slots.h"
#include "engine/support.h"
#include "fire/fire_side.h"
#include "fire/firing.h"
#include "fire/page_clock.h"
#include "host/threads.h"
#include "host/udp_socket.h"
#include "link/link_socket.h"
#include "link/tc_link.h"
#include "resolume/resolume_hooks.h"
#include "stem_jobs/stems_worker.h"
#include "support/temp_dir.h"

namespace tavrik::test {
namespace {

// One long-lived thread as a test parameter: the name it is reported under, the call that starts
// it, and the check made once the start has failed.
struct LongLived {
  const char* name;
  std::function<bool(std::shared_ptr<EngineState>)> start;
  std::function<bool(EngineState&)> work_absent;  // its queue or slot is gone
};

// GoogleTest finds this overload by its name and prints the thread's name with it, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const LongLived& t, std::ostream* os) { *os << t.name; }

// For the threads whose row has no queue or slot to look at; their return value, message and stack
// size are still checked.
bool nothing_to_check(EngineState&) { return true; }

// Every start is refused; the stack each one asked for is kept.
std::size_t asked_stack = 0;

class RefusedThread : public ::testing::TestWithParam<LongLived> {
 protected:
  void SetUp() override {
    // Cleared so that a size kept from an earlier test cannot satisfy the check when the hook is
    // not reached.
    asked_stack = 0;
    host::set_start_refusal([](std::string_view, std::size_t stack_bytes) {
      asked_stack = stack_bytes;
      // The errno value a start fails with; the test expects its strerror() text in the message.
      return EAGAIN;
    });
  }
  void TearDown() override {
    // The hook outlives the test object, so leaving it set would refuse the threads of later tests
    // too.
    host::set_start_refusal(nullptr);
    link_socket_slot().set(nullptr);
  }
  TempDir dir;
};

TEST_P(RefusedThread, IsLeftOutAndSaidOnce) {
  const LongLived& t = GetParam();
  auto engine = make_engine(dir.path());
  ::testing::internal::CaptureStderr();
  const bool started = t.start(engine);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(started);
  // Compares all that was captured, so a second message or any other output during the start fails
  // as well.
  EXPECT_EQ(said, std::string("[Tavrik] thread ") + t.name + " not started: " + std::strerror(EAGAIN) + "\n");
  EXPECT_TRUE(t.work_absent(*engine));
  EXPECT_EQ(asked_stack, host::kLongLivedStack);
}

INSTANTIATE_TEST_SUITE_P(
    Startup, RefusedThread,
    ::testing::Values(
        LongLived{"tavrik-analysis", start_analysis_worker,
                  [](EngineState& e) { return e.analysis_tx.with([](auto& tx) { return !tx.has_value(); }); }},
        LongLived{"tavrik-stems", start_stems_worker,
                  [](EngineState&) { return stems_tx_slot().with([](auto& tx) { return !tx.has_value(); }); }},
        LongLived{"tavrik-link",
                  [](std::shared_ptr<EngineState> e) {
                    // Port 0 lets the system pick a free port, so the test cannot collide with one
                    // in use.
                    return start_link_thread(std::move(e), UdpSocket::bind_ipv4("127.0.0.1", 0).value(), "{}");
                  },
                  nothing_to_check},
        LongLived{"tavrik-fire-side", start_fire_side,
                  [](EngineState&) { return fire_side_tx_slot().with([](auto& tx) { return !tx.has_value(); }); }},
        LongLived{"tavrik-fire", start_fire, nothing_to_check},
        LongLived{"tavrik-resolume", resolume::start_resolume_poller, nothing_to_check},
        LongLived{"tavrik-ui",
                  [](std::shared_ptr<EngineState> e) {
                    return start_ui_clock(std::move(e), [](EngineState&) { return json::Value(); });
                  },
                  nothing_to_check}),
    [](const ::testing::TestParamInfo<LongLived>& info) {
      std::string name = info.param.name;
      // GoogleTest takes only letters, digits and underscores in a parameter name, so
      // "tavrik-fire-side" becomes "tavrikfireside".
      std::erase(name, '-');
      return name;
    });

}  // namespace
}  // namespace tavrik::test
