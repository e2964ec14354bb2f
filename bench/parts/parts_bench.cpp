// The cost of a Listen's first part, as preview_audio asks it: the time to
// decode a 20 s part at 0:00, 30:00 and 55:00 of a 60-minute file, beside
// one at 0:00 of a 2-minute song, for each format whose parts are reached in
// different ways. The files (pink noise, stereo) are made here with the
// ffmpeg command-line tool. "first" is the first part asked of the file (any
// index of its packets is read then), under a name not asked before; "kept",
// for a format placed through a packet index, the same with the index the
// analysis keeps (gathered by a whole decode, written to a file), as in a
// fresh program; "again" is the fastest of three more asks of the same part.
// Also printed: whether the part was decoded from the song's start.
//
//   tavrik_bench_parts [FORMAT...]   (default: mp3 ogg opus m4a)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "decode/decode.h"
#include "decode/index_store.h"
#include "decode/part.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kPart_s = 20.0;
constexpr int kAgain = 3;

struct Format {
  const char* name;
  const char* ext;
  const char* args;  // ffmpeg's encoder options
  bool indexed;      // placed through a packet index
};

constexpr Format kFormats[] = {
    {"mp3", "mp3", "-ar 44100 -c:a libmp3lame -b:a 320k", true},
    {"ogg", "ogg", "-ar 44100 -c:a libvorbis -q:a 5", false},
    {"opus", "opus", "-ar 48000 -c:a libopus -b:a 128k", false},
    {"m4a", "m4a", "-ar 44100 -c:a aac -b:a 192k", false},
};

bool make_song(const fs::path& file, const Format& f, double seconds) {
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i anoisesrc=c=pink:a=0.3:r=44100:d=" +
                          std::to_string(seconds) + " -ac 2 " + f.args + " '" + file.string() + "'";
  return std::system(cmd.c_str()) == 0;
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The index the analysis keeps for `file`, written beside it; false when the decode fails.
bool keep_index(const fs::path& file, const tavrik::decode::IndexStore& store) {
  tavrik::decode::KeptPacketIndex kept;
  if (!tavrik::decode::decode_song_mono(nullptr, file.string(), file.filename().string(), "",
                                        std::numeric_limits<double>::infinity(), {}, nullptr, &kept) ||
      !kept.index)
    return false;
  return !tavrik::decode::write_packet_index_file(store.file, kept, store.write);
}

tavrik::FileWriter plain_writer() {
  return [](const fs::path& p, std::string_view bytes) -> std::optional<std::string> {
    std::FILE* out = std::fopen(p.c_str(), "wb");
    if (!out) return "cannot write " + p.string();
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && ok ? std::nullopt : std::optional<std::string>("cannot write " + p.string());
  };
}

// Times the part at `start_s` of `file`, first under a fresh name, then
// (with `store`) under another with the index kept.
void measure(const fs::path& file, const Format& f, const char* song, double start_s, int serial,
             const tavrik::decode::IndexStore* store) {
  const fs::path fresh = file.parent_path() / (std::to_string(serial) + "." + f.ext);
  const fs::path kept = file.parent_path() / (std::to_string(serial) + "-kept." + f.ext);
  fs::create_hard_link(file, fresh);
  fs::create_hard_link(file, kept);
  auto part_ms = [&](const fs::path& name, bool& from_start) {
    const auto t0 = Clock::now();
    auto part = tavrik::decode::decode_song_mono_part(nullptr, name.string(), name.filename().string(), "", start_s,
                                                      kPart_s, name == kept ? store : nullptr);
    const double ms = ms_since(t0);
    if (!part) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), part.error().c_str());
      std::exit(1);
    }
    from_start = part->from_start;
    return ms;
  };
  bool from_start = false;
  const double first_ms = part_ms(fresh, from_start);
  const std::string kept_ms = store ? std::to_string(std::lround(part_ms(kept, from_start))) : "-";
  double again_ms = 1e300;
  for (int i = 0; i < kAgain; ++i) again_ms = std::min(again_ms, part_ms(fresh, from_start));
  std::printf("%-5s %-10s %6.0f:%02.0f %10.0f %10s %10.0f %11s\n", f.name, song, std::floor(start_s / 60),
              std::fmod(start_s, 60), first_ms, kept_ms.c_str(), again_ms, from_start ? "yes" : "no");
  std::fflush(stdout);
  fs::remove(fresh);
  fs::remove(kept);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const Format*> formats;
  for (int i = 1; i < argc; ++i)
    for (const Format& f : kFormats)
      if (std::string(argv[i]) == f.name) formats.push_back(&f);
  if (formats.empty())
    for (const Format& f : kFormats) formats.push_back(&f);
  const fs::path dir = fs::temp_directory_path() / ("tavrik-parts-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::printf("%-5s %-10s %9s %10s %10s %10s %11s\n", "fmt", "song", "part at", "first ms", "kept ms", "again ms",
              "from start");
  int serial = 0;
  for (const Format* f : formats) {
    const fs::path shorter = dir / (std::string("short.") + f->ext), longer = dir / (std::string("long.") + f->ext);
    if (!make_song(shorter, *f, 120) || !make_song(longer, *f, 3600)) {
      std::fprintf(stderr, "ffmpeg could not make the %s songs\n", f->name);
      return 1;
    }
    const tavrik::decode::IndexStore short_store{"short", dir / "short.packets", plain_writer()},
        long_store{"long", dir / "long.packets", plain_writer()};
    const bool kept = f->indexed && keep_index(shorter, short_store) && keep_index(longer, long_store);
    measure(shorter, *f, "2 min", 0, ++serial, kept ? &short_store : nullptr);
    for (const double at_s : {0.0, 1800.0, 3300.0})
      measure(longer, *f, "60 min", at_s, ++serial, kept ? &long_store : nullptr);
    fs::remove(shorter);
    fs::remove(longer);
  }
  fs::remove_all(dir);
  return 0;
}
