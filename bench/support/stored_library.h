#pragma once
// A data directory holding stored songs as start-up finds them: documents with
// the default 16 pads and their keys, analysis caches of realistic size, and a
// small audio file each.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../../tests/rules/synthetic_track.h"
#include "analysis/analysis_codecs.h"
#include "engine/engine_state.h"
#include "engine/schedule.h"
#include "engine/services.h"
#include "engine/settings_store.h"
#include "engine/song_library.h"
#include "host/file_write.h"
#include "model/song_doc.h"

namespace tavrik::bench {

inline std::string song_id(int i) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016x", 0xbe00 + i);
  return buf;
}

// The synthetic analysis with a waveform overview of the length's real size.
inline Analysis realistic_analysis(double seconds) {
  Analysis a = fixtures::synthetic_track(seconds);
  const auto blocks = static_cast<std::size_t>(seconds / 0.01);
  for (auto* lane : {&a.wave.peak, &a.wave.low, &a.wave.mid, &a.wave.high}) {
    lane->resize(blocks);
    for (std::size_t i = 0; i < blocks; ++i) (*lane)[i] = static_cast<std::uint8_t>((i * 37) % 256);
  }
  a.sr = 44100;
  return a;
}

inline const EngineServices* bench_services() {
  static const EngineServices s = [] {
    EngineServices out;
    out.rebuild_schedule = rebuild_schedule_now;
    return out;
  }();
  return &s;
}

// Fills `dir` with `songs` songs of `seconds` each.
inline void make_stored_library(const std::filesystem::path& dir, int songs, double seconds) {
  std::filesystem::create_directories(dir / "music");
  install_engine_services(bench_services());
  auto engine = std::make_shared<EngineState>(dir, default_settings());
  const Analysis a = realistic_analysis(seconds);
  for (int i = 0; i < songs; ++i) {
    const std::string id = song_id(i);
    const std::filesystem::path audio = dir / "music" / (id + ".mp3");
    std::ofstream(audio) << "audio";
    write_analysis_file(analysis_file_path(dir, id), a, atomic_file_writer());
    load_song_and_pads(*engine, id, "Song " + std::to_string(i), seconds, nullptr, "", audio.string());
  }
}

}  // namespace tavrik::bench
