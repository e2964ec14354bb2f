// The whole program's resident memory: idle with a three-minute song, after
// that song is split into stems with the small test model, once the stems are
// merged into its analysis, and after a burst of commands from 32 clients at
// once (each song's answer is several hundred KB). Each figure is taken 2 s
// after the work ends. An optional argument names another build of the
// program to measure.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"
#include "model/song_id.h"
#include "program.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "synth_wav.h"

namespace {

using tavrik::json::Value;

constexpr double kSongSeconds = 180.0;
// Each of the 32 clients makes 40 rounds of two commands, so the burst is 32 * 40 * 2 = 2560
// commands.
constexpr int kClients = 32, kCallsPerClient = 40;

Value parse_json(const std::string& text) {
  auto v = tavrik::json::parse(text);
  return v ? std::move(*v) : Value();
}

// "VmRSS" or "VmHWM" of the process, in MB.
double status_mb(pid_t pid, const std::string& key) {
  // The kernel writes one "key: value kB" line per figure. The colon is part of the match, so a
  // key can't match a longer one that it begins. stod skips the padding and stops at the unit:
  // "VmRSS:   204800 kB" gives 204800 / 1024 = 200.
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  // Reached when the process is gone or has no such line; -1 can't be mistaken for a real size.
  return -1;
}

// A missing member or one that is not a string gives "", so a poll that compares the result with
// "ready" just tries again.
std::string field(const Value& v, const char* outer, const char* inner) {
  const Value* o = v.get(outer);
  const Value* i = o ? o->get(inner) : nullptr;
  return i && i->is_string() ? i->as_string() : "";
}

// The limit is checked only between calls of `done`, so a slow call can overrun it. A condition
// that comes true during the last sleep still counts as a time-out.
template <class F>
bool wait_for(F done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Where the resident memory lies: anonymous (heap, arenas, stacks) or file
// pages, and the largest anonymous mappings with what they hold.
std::string breakdown(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  struct Mapping {
    std::string name;
    double rss_mb = 0;
  };
  std::vector<Mapping> anon;
  std::string name, line;
  int count = 0;
  while (std::getline(in, line)) {
    // A mapping starts with its address range, such as "7f12a4000000-7f12a4021000", where the dash
    // is at index 12. The hex digit alone would not do: field lines such as "Anonymous:" start
    // with one too, but have no early dash.
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 16) {
      const std::size_t path = line.find('/');
      const std::size_t bracket = line.find('[');
      // An empty name marks a mapping with a path, whose Rss line is then passed over; "[heap]"
      // and "[stack]" keep their bracketed names.
      name = path != std::string::npos ? "" : (bracket != std::string::npos ? line.substr(bracket) : "anon");
      continue;
    }
    // The Rss line belongs to the header read last, so `name` must still hold that mapping's value
    // here.
    if (line.rfind("Rss:", 0) == 0 && !name.empty()) {
      anon.push_back({name, std::stod(line.substr(4)) / 1024.0});
      ++count;
    }
  }
  std::sort(anon.begin(), anon.end(), [](const Mapping& a, const Mapping& b) { return a.rss_mb > b.rss_mb; });
  char text[256];
  // These two totals come from the status file, not from adding up the mappings read above.
  std::snprintf(text, sizeof text, "anonymous %.0f MB, file %.0f MB; largest anonymous:", status_mb(pid, "RssAnon"),
                status_mb(pid, "RssFile"));
  std::string out = text;
  for (std::size_t i = 0; i < anon.size() && i < 4; ++i) {
    std::snprintf(text, sizeof text, " %.0f", anon[i].rss_mb);
    out += text;
  }
  return out + " MB";
}

// The pause lets memory freed just after the work go back before the reading. Any time or peak of
// the work itself has to be taken before this call.
double settled_rss(pid_t pid, const char* when) {
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::printf("  (%s: %s)\n", when, breakdown(pid).c_str());
  return status_mb(pid, "VmRSS");
}

}  // namespace

int main(int argc, char** argv) {
  tavrik::TempDir dir;
  const auto wav = tavrik::test::wav_bytes(44100, tavrik::test::click_track(44100, kSongSeconds));
  const std::filesystem::path song = dir.path() / "song.wav";
  tavrik::test::write_file(song, wav);
  // The id is computed from the same bytes that were written to the file, so the answer to
  // open_files need not be read for it.
  const std::string id =
      tavrik::song_id_of(std::span(reinterpret_cast<const std::uint8_t*>(wav.data()), wav.size()));
  const std::string hash_arg = tavrik::json::to_text(Value(tavrik::json::Object{{"hash", id}}));

  // With an argument, sh takes that path as $0 and the launched command as $1 onward. The shift
  // drops this build's program and leaves its arguments, and exec keeps the shell's process id, so
  // the figures are the other build's and not the shell's.
  tavrik::test::Program p;
  // The other build runs in place of this one's.
  if (argc > 1) p.launcher = {"sh", "-c", "shift; exec \"$0\" \"$@\"", argv[1]};
  p.start_headless(dir.path() / "data", {{"TAVRIK_MODEL", std::string(TAVRIK_STEM_MODELS) + "/both.onnx"}});
  if (!p.wait_ui()) {
    std::printf("the program did not start: %s\n", p.err.c_str());
    return 1;
  }
  // The answer is not looked at; a song that fails to open shows up as the time-out below.
  p.post("open_files", tavrik::json::to_text(Value(tavrik::json::Object{{"paths", tavrik::json::Array{song.string()}}})));
  if (!wait_for([&] { return field(parse_json(p.post("get_song", hash_arg).body), "status", "state") == "ready"; },
                std::chrono::seconds(300))) {
    std::printf("the analysis did not end\n");
    return 1;
  }
  const double idle_mb = settled_rss(p.pid, "idle");

  const auto t0 = std::chrono::steady_clock::now();
  p.post("stems_make", hash_arg);
  if (!wait_for([&] { return parse_json(p.post("stems_status", hash_arg).body).get("state")->as_string() == "ready"; },
                std::chrono::seconds(900))) {
    std::printf("the split did not end\n");
    return 1;
  }
  const double split_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // VmHWM is the highest value since the process started, so it covers the analysis as well as the
  // split. It is read here, before the merge and the burst can raise it.
  const double split_peak_mb = status_mb(p.pid, "VmHWM");
  const double after_split_mb = settled_rss(p.pid, "after the split");
  // The stems are then merged into the analysis, a job of its own.
  const auto merged = [&] {
    // An answer without an analysis, or whose "vocals" is absent or not true, counts as not merged
    // yet.
    const Value song = parse_json(p.post("get_song", hash_arg).body);
    const Value* a = song.get("analysis");
    const Value* v = a ? a->get("vocals") : nullptr;
    return v && v->is_bool() && v->as_bool();
  };
  if (!wait_for(merged, std::chrono::seconds(300))) {
    std::printf("the stems were not merged\n");
    return 1;
  }
  const double after_merge_mb = settled_rss(p.pid, "after the merge");

  // All client threads add to this total, hence the atomic.
  std::atomic<std::size_t> bytes{0};
  const auto t1 = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&] {
      for (int i = 0; i < kCallsPerClient; ++i) {
        bytes += p.post("get_song", hash_arg).body.size();
        bytes += p.post("get_state", "null").body.size();
      }
    });
  // The threads hold references to locals of main, and the burst's time is complete only when the
  // last of them has ended.
  for (std::thread& t : clients) t.join();
  const double burst_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
  const double after_burst_mb = settled_rss(p.pid, "after the burst");

  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);
  std::printf("program resident memory, %.0f s song (load average %.1f %.1f %.1f)\n", kSongSeconds, load[0], load[1],
              load[2]);
  std::printf("  idle after analysis:   %7.0f MB\n", idle_mb);
  std::printf("  split into stems:      %7.1f s, peak %.0f MB, then %.0f MB\n", split_s, split_peak_mb, after_split_mb);
  std::printf("  stems merged:                     then %.0f MB\n", after_merge_mb);
  // The answered bytes are divided by 1e6, while the memory figures are kB / 1024, so the two
  // kinds of MB differ slightly.
  std::printf("  burst of %d commands: %7.1f s (%.0f MB answered), then %.0f MB\n", kClients * kCallsPerClient * 2,
              burst_s, bytes.load() / 1e6, after_burst_mb);
  return 0;
}
