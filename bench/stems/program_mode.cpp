// Stems as the user makes them: the headless program opens a synthesised
// track, analyses it, and makes its stems through `stems_make`.
#include "program_mode.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "program.h"

namespace {

namespace fs = std::filesystem;
using tavrik::test::Program;
using Clock = std::chrono::steady_clock;

// Kick on every beat, noise snare on 2 and 4, hats on the eighths, a bass
// note per beat and a held chord, stereo, encoded by ffmpeg.
bool make_track(const fs::path& mp3, double seconds) {
  constexpr unsigned kRate = 44100;
  const double beat = 60.0 / 126.0, two_pi = 2.0 * std::numbers::pi;
  // Whole frames, one sample for each side: 600 s gives 26,460,000 frames, or 8 bytes each in the
  // raw file.
  const auto n = static_cast<std::size_t>(seconds * kRate);
  const fs::path raw = mp3.string() + ".f32";
  {
    std::ofstream f(raw, std::ios::binary);
    // The fixed seed makes the noise the same on every run, so a track made again has the same
    // samples.
    std::uint32_t noise = 777;
    std::vector<float> frame(2 * 4096);
    for (std::size_t at = 0; at < n; at += 4096) {
      const std::size_t len = std::min<std::size_t>(4096, n - at);
      for (std::size_t i = 0; i < len; ++i) {
        const double t = static_cast<double>(at + i) / kRate;
        const double in_beat = std::fmod(t, beat), in_eighth = std::fmod(t, beat / 2);
        const auto k = static_cast<long>(t / beat);
        // Unsigned overflow wraps modulo 2^32, which this generator relies on. The low 8 bits are
        // dropped below, and the remaining 24 map 0 to -1.0 and 8388608 to 0.0, always short of
        // 1.0.
        noise = noise * 1664525u + 1013904223u;
        const double w = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
        double drums = 0.6 * std::exp(-in_beat / 0.1) * std::sin(two_pi * 50.0 * in_beat);
        // k counts from 0, so its odd values are the second and fourth beats of a bar.
        if (k % 2 == 1) drums += 0.3 * std::exp(-in_beat / 0.05) * w;
        drums += 0.06 * std::exp(-in_eighth / 0.02) * w;
        const double bass = 0.2 * std::sin(two_pi * (k % 4 < 2 ? 55.0 : 73.4) * t) * std::exp(-in_beat / 0.3);
        const double chord = 0.05 * (std::sin(two_pi * 220.0 * t) + std::sin(two_pi * 277.2 * t) +
                                     std::sin(two_pi * 329.6 * t));
        // Only the chord differs between the sides. The parts' peak levels add up to more than
        // 1.0, so the sum is clamped.
        frame[2 * i] = static_cast<float>(std::clamp(drums + bass + 0.8 * chord, -1.0, 1.0));
        frame[2 * i + 1] = static_cast<float>(std::clamp(drums + bass + 1.2 * chord, -1.0, 1.0));
      }
      // Only the filled part of the buffer goes out: the last block is shorter unless n is a
      // multiple of 4096.
      f.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(2 * len * sizeof(float)));
    }
  }
  // Raw samples carry no header, so the format, rate and channel count must match what was written
  // above. The stream's scope has ended by now, so its data is flushed before ffmpeg reads it.
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f f32le -ar 44100 -ac 2 -i '" +
                          raw.string() + "' -c:a libmp3lame -b:a 192k '" + mp3.string() + "'";
  const bool ok = std::system(cmd.c_str()) == 0;
  fs::remove(raw);
  return ok;
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

// The text of field `key` in a JSON answer, or "".
std::string text_field(const std::string& body, const std::string& key) {
  // Matches compact JSON only, with no space around the colon, and takes the first hit. For
  // {"hash":"ab12"} the mark is 8 characters long and the text up to the next quote is ab12;
  // escapes are not decoded.
  const std::string mark = "\"" + key + "\":\"";
  const std::size_t at = body.find(mark);
  if (at == std::string::npos) return "";
  const std::size_t from = at + mark.size();
  return body.substr(from, body.find('"', from) - from);
}

// FNV-1a over the file's bytes: equal files, equal hashes.
std::uint64_t file_hash(const fs::path& path, std::uint64_t* size) {
  std::ifstream f(path, std::ios::binary);
  std::uint64_t h = 1469598103934665603ull;
  std::vector<char> buf(1 << 20);
  *size = 0;
  // The last, partly filled read sets the fail state but still has bytes to count. A file of 1.5
  // MiB gives 1 MiB, then 0.5 MiB through gcount, then 0, which ends the loop.
  while (f.read(buf.data(), static_cast<std::streamsize>(buf.size())) || f.gcount() > 0) {
    const auto got = static_cast<std::size_t>(f.gcount());
    // The cast keeps bytes from 0x80 up from being sign-extended into the upper bits of the hash.
    for (std::size_t i = 0; i < got; ++i) h = (h ^ static_cast<unsigned char>(buf[i])) * 1099511628211ull;
    *size += got;
  }
  return h;
}

// Polls `cmd` until its answer holds one of the texts; the answer.
std::string wait_for(Program& p, const std::string& cmd, const std::string& body, std::initializer_list<const char*> texts,
                     std::chrono::minutes limit) {
  const auto t0 = Clock::now();
  while (Clock::now() - t0 < limit) {
    const std::string answer = p.post(cmd, body).body;
    for (const char* t : texts)
      if (answer.find(t) != std::string::npos) return answer;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // Time ran out. In measure the empty answer yields an empty id, which ends that track as failed.
  return "";
}

bool measure(const std::string& program, const fs::path& root, const fs::path& tracks, double seconds) {
  const std::string tag = std::to_string(static_cast<int>(seconds));
  const fs::path dir = root / ("data-" + tag), track = tracks / ("track-" + tag + ".mp3");
  fs::create_directories(dir);
  // A track kept from an earlier run is used as it is; only a missing one is synthesised.
  if (!fs::exists(track) && !make_track(track, seconds)) return false;
  Program p;
  p.program = program;
  p.start_headless(dir, {{"TAVRIK_MODEL", (fs::path(TAVRIK_STEM_MODELS) / "shares.onnx").string()}});
  if (!p.wait_ui()) return false;
  if (p.post("open_files", "{\"paths\":[\"" + track.string() + "\"]}").status != 200) return false;
  const std::string state = wait_for(p, "get_state", "{}", {"\"state\":\"ready\""}, std::chrono::minutes(30));
  // This id names the track in both stems commands and in the stems file's name.
  const std::string id = text_field(state, "hash");
  if (id.empty()) return false;
  // The analysis's peak is not the stems' own: the high-water mark starts again here.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  { std::ofstream("/proc/" + std::to_string(p.pid) + "/clear_refs") << "5"; }
  // Read after the reset, as the baseline from which the sampled maximum starts.
  const long before = tavrik::test::proc_status(p.pid, "VmRSS");
  const auto t0 = Clock::now();
  const std::string ask = "{\"hash\":\"" + id + "\"}";
  if (p.post("stems_make", ask).status != 200) return false;
  // The resident memory sampled while the stems are made, apart from the
  // analysis with the new stems that their end starts.
  long most = before;
  std::string done;
  while (Clock::now() - t0 < std::chrono::minutes(90)) {
    // Sampled before the status is asked, so no sample follows the answer that ends the loop.
    // Peaks between two samples can be missed, which is why VmHWM is printed too.
    most = std::max(most, tavrik::test::proc_status(p.pid, "VmRSS"));
    done = p.post("stems_status", ask).body;
    if (done.find("\"state\":\"ready\"") != std::string::npos || done.find("\"state\":\"error\"") != std::string::npos)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const double took_s = std::chrono::duration<double>(Clock::now() - t0).count();
  // Must come before the kill, as the process's entry in /proc goes away with it.
  const long peak = tavrik::test::proc_status(p.pid, "VmHWM");
  p.kill_now();
  // Reached on an error state and on the 90-minute limit alike; done holds the last answer for the
  // message.
  if (done.find("\"state\":\"ready\"") == std::string::npos) {
    std::fprintf(stderr, "the %.0f s track's stems: %s\n", seconds, done.c_str());
    return false;
  }
  std::uint64_t size = 0;
  const std::uint64_t hash = file_hash(dir / "stems" / (id + ".stm"), &size);
  std::printf("%5.0f s track: stems in %6.1f s; resident before %6.1f MiB, at most %7.1f MiB sampled while they "
              "were made, peak %7.1f MiB (VmHWM, with the start of the analysis that follows); "
              "stems file %llu bytes, hash %016llx\n",
              seconds, took_s, mib(before), mib(most), mib(peak), static_cast<unsigned long long>(size),
              static_cast<unsigned long long>(hash));
  std::fflush(stdout);
  return true;
}

}  // namespace

// argv starts after "--program" here, so index 0 is already the first real argument.
int program_mode(int argc, char** argv) {
  std::string program = TAVRIK_BIN;
  int i = 0;
  // A first argument that starts with a digit is a length, anything else the program: "60 600"
  // runs this build's program on two tracks. A program path that starts with a digit needs "./"
  // before it.
  if (i < argc && !std::isdigit(static_cast<unsigned char>(argv[i][0]))) program = argv[i++];
  std::vector<double> lengths;
  for (; i < argc; ++i) lengths.push_back(std::atof(argv[i]));
  if (lengths.empty()) lengths = {600.0};
  const fs::path root = fs::temp_directory_path() / ("tavrik-bench-stems-program-" + std::to_string(::getpid()));
  // The tracks stay for the next run (a long one takes a while to encode), so
  // that two builds meet the same file.
  const fs::path tracks = fs::temp_directory_path() / "tavrik-bench-stems-tracks";
  // Clears what an earlier process with the same id may have left, so that each run begins with
  // empty data directories.
  fs::remove_all(root);
  fs::create_directories(tracks);
  std::printf("program %s, %u cores\n", program.c_str(), std::max(1u, std::thread::hardware_concurrency()));
  int status = 0;
  // A failed length sets the exit status but does not stop the lengths after it.
  for (double s : lengths)
    if (!measure(program, root, tracks, s)) {
      std::fprintf(stderr, "the %.0f s track got no stems\n", s);
      status = 1;
    }
  // With an error code the removal reports failure without throwing, so a failed clean-up leaves
  // the status as it was.
  std::error_code ec;
  fs::remove_all(root, ec);
  return status;
}
