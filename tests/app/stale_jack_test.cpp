// The JACK client library keeps a metadata database under /dev/shm, behind a
// lock. A client killed while it holds that lock keeps it taken for good, and
// every later JACK client waits for it inside the library: the program starts
// all the same, gives JACK up, and its page and MIDI commands answer. The
// database is made in a /dev/shm that only a child of the test sees.
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "json/json.h"
#include "own_mounts.h"
#include "program.h"
#include "support/files.h"
#include "support/json.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavrik::json::Value;
using tavrik::test::Program;

namespace {

TEST(StaleJackDatabase, TheProgramStartsAndItsMidiCommandsAnswer) {
  tavrik::test::with_own_mounts([] {
    ASSERT_EQ(::mount("tmpfs", "/dev/shm", "tmpfs", 0, nullptr), 0);
    tavrik::TempDir dir;
    const fs::path db = fs::path("/dev/shm") / ("jack_db-" + std::to_string(::getuid()));
    // Killed where the library moves its new database file into place, the
    // database's lock held.
    {
      Program killed;
      killed.launcher = {"strace", "-f", "-qq", "-o", "/dev/null", "-P", (db / "__db.metadata.db").string(),
                         "-e", "inject=rename:signal=KILL"};
      killed.start_headless(dir.path() / "killed");
      ASSERT_EQ(killed.wait_exit(60s), 128 + SIGKILL) << killed.err;
    }
    ASSERT_TRUE(fs::exists(db / "__db.001"));

    const fs::path data = dir.path() / "data";
    tavrik::test::write_file(data / "settings.json", R"({"midiOut":true,"midiPort":"Tavrik Test Port"})");
    Program p;
    p.start_headless(data);
    ASSERT_TRUE(p.wait_ui()) << p.err;
    auto call = [&](const std::string& cmd, const std::string& args) {
      const tavrik::test::HttpResponse r = p.post(cmd, args);
      EXPECT_EQ(r.status, 200) << cmd << " " << r.body;
      return tavrik::test::parse_json(r.body);
    };
    // A machine with an ALSA sequencer has a MIDI system, only not that port.
    auto expected_error = [](const std::string& port) {
      return fs::exists("/dev/snd/seq") ? "no MIDI port \"" + port + "\""
                                         : "no MIDI system: neither the ALSA sequencer nor a JACK server can be reached";
    };
    EXPECT_EQ(call("get_state", "null").get("midi")->get("error")->as_string(), expected_error("Tavrik Test Port"));
    EXPECT_TRUE(call("midi_ports", "null").is_array());
    call("set_settings", R"({"patch":{"midiPort":"Another Port"}})");
    EXPECT_EQ(call("get_state", "null").get("midi")->get("error")->as_string(), expected_error("Another Port"));
  });
}

}  // namespace
