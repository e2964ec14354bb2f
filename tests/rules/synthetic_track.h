#pragma once
// An analysis shaped like a real dance track at 128 BPM in 4/4: intro, build,
// drop, break, build, drop, outro, each 16 bars and repeated to fill the
// length; kicks on every beat outside breaks, snares and claps on beats 2 and 4,
// hats on the off-beats, onsets on the kicks, a bass note after each kick,
// vocal phrases in the breaks, a roll in every build, a fill before every drop
// and a cut at the start of every break.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/analysis.h"

namespace tavrik::fixtures {

inline Analysis synthetic_track(double seconds) {
  constexpr double kBeat = 60.0 / 128.0;
  constexpr int kBarsPerSection = 16;
  const SectionKind plan[] = {SectionKind::Intro, SectionKind::Build, SectionKind::Drop, SectionKind::Break,
                              SectionKind::Build, SectionKind::Drop, SectionKind::Outro};
  const std::uint8_t levels[] = {2, 3, 5, 1, 3, 5, 2};
  Analysis a;
  a.duration = seconds;
  a.bpm = 128.0;
  const int beats = static_cast<int>(std::floor((seconds - 0.1) / kBeat));
  const double section_len = kBarsPerSection * 4 * kBeat;
  for (int s = 0; s * section_len < seconds; ++s) {
    Section sec;
    sec.start = s * section_len;
    sec.end = std::min(seconds, (s + 1) * section_len);
    sec.kind = plan[s % 7];
    sec.level = levels[s % 7];
    a.sections.push_back(sec);
  }
  auto kind_at = [&](double t) { return a.sections[static_cast<std::size_t>(t / section_len)].kind; };
  for (int k = 0; k < beats; ++k) {
    const double t = 0.05 + k * kBeat;
    const std::uint8_t n = static_cast<std::uint8_t>(k % 4 + 1);
    a.beats.push_back(Beat{t, k / 4, n, n == 1 ? 1.0f : 0.55f});
    const SectionKind kind = kind_at(t);
    const float loud = kind == SectionKind::Drop ? 1.0f : 0.7f;
    if (kind != SectionKind::Break) {
      a.hits.push_back(Hit{t, HitKind::Kick, 0.9f * loud, 0.0f, 0.0f, double(k)});
      a.hits.push_back(Hit{t + 0.001, HitKind::Onset, 0.8f * loud, n == 1 ? 0.9f : 0.5f, 0.8f, k + 0.002});
      a.hits.push_back(Hit{t + 0.12, HitKind::Bass, 0.6f, 0.0f, 0.0f, k + 0.25});
    }
    if (n == 2 || n == 4) {
      a.hits.push_back(Hit{t + 0.002, HitKind::Snare, 0.75f * loud, 0.0f, 0.0f, k + 0.004});
      if (kind == SectionKind::Drop) a.hits.push_back(Hit{t + 0.004, HitKind::Clap, 0.6f, 0.0f, 0.0f, k + 0.008});
    }
    a.hits.push_back(Hit{t + kBeat / 2, HitKind::Hat, 0.35f + 0.1f * (k % 3), 0.0f, 0.0f, k + 0.5});
    if (kind == SectionKind::Break && n == 1)
      a.hits.push_back(Hit{t + 0.2, HitKind::Vocal, 0.5f, 0.0f, 0.0f, k + 0.43});
  }
  for (const Section& sec : a.sections) {
    if (sec.kind == SectionKind::Build) {
      const double from = sec.end - 4 * 4 * kBeat;
      a.events.push_back(Event{EventKind::Build, from, sec.end, 0.8f});
      for (double t = from + kBeat / 8; t < sec.end; t += kBeat / 2)
        a.hits.push_back(Hit{t, HitKind::Snare, 0.5f, 0.0f, 0.0f, (t - 0.05) / kBeat});
    }
    if (sec.kind == SectionKind::Drop && sec.start > 0)
      a.events.push_back(Event{EventKind::Fill, sec.start - 4 * kBeat, sec.start, 0.6f});
    if (sec.kind == SectionKind::Break) a.events.push_back(Event{EventKind::Cut, sec.start, sec.start + 0.5, 0.9f});
  }
  std::stable_sort(a.hits.begin(), a.hits.end(), [](const Hit& x, const Hit& y) { return x.t < y.t; });
  std::sort(a.events.begin(), a.events.end(), [](const Event& x, const Event& y) { return x.start < y.start; });
  a.wave.dt = 0.01;
  a.wave.peak.assign(static_cast<std::size_t>(seconds / a.wave.dt), 180);
  return a;
}

}  // namespace tavrik::fixtures
