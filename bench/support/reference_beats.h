#pragma once
// The Queen Mary bar and beat tracker (qm-dsp), the reference the benchmarks
// hold our beats against. Only benchmarks include this: the program never links qm-dsp.
#include <qm-dsp/dsp/onsets/DetectionFunction.h>
#include <qm-dsp/dsp/tempotracking/DownBeat.h>
#include <qm-dsp/dsp/tempotracking/TempoTrackV2.h>

#include <algorithm>
#include <cstdint>
#include <vector>

struct ReferenceBeats {
  std::vector<double> beats_s;
  std::vector<double> downbeats_s;
};

// The tracker as its own bar and beat plug-in sets it up: complex spectral
// difference over ~11.6 ms steps, beat periods and beats, then downbeats
// from the decimated audio.
inline ReferenceBeats reference_beats(const std::vector<float>& x, std::uint32_t rate) {
  const std::size_t step = std::max<std::size_t>(16, static_cast<std::size_t>(rate * 0.01161) / 16 * 16);
  const std::size_t frame = 2 * step;
  DFConfig config{};
  config.stepSize = static_cast<unsigned>(step);
  config.frameLength = static_cast<unsigned>(frame);
  config.DFType = DF_COMPLEXSD;
  config.dbRise = 3.0;
  config.adaptiveWhitening = false;
  config.whiteningRelaxCoeff = -1.0;
  config.whiteningFloor = -1.0;
  DetectionFunction detection(config);
  DownBeat downbeat(static_cast<float>(rate), 16, step);
  downbeat.setBeatsPerBar(4);

  std::vector<double> block(frame);
  std::vector<double> df;
  for (std::size_t pos = 0; pos + step <= x.size(); pos += step) {
    for (std::size_t i = 0; i < frame; ++i) block[i] = pos + i < x.size() ? x[pos + i] : 0.0;
    df.push_back(detection.processTimeDomain(block.data()));
    downbeat.pushAudioBlock(x.data() + pos);
  }
  // The first two values carry the start-up of the detection function.
  std::vector<double> input(df.size() > 2 ? df.begin() + 2 : df.end(), df.end());
  TempoTrackV2 tracker(static_cast<float>(rate), step);
  std::vector<double> periods(input.size(), 0.0), tempi, beats;
  tracker.calculateBeatPeriod(input, periods, tempi);
  tracker.calculateBeats(input, periods, beats);
  std::size_t len = 0;
  const float* decimated = downbeat.getBufferedAudio(len);
  std::vector<int> bars;
  if (beats.size() > 1) downbeat.findDownBeats(decimated, len, beats, bars);

  ReferenceBeats r;
  // Beat b is detection value b of the list without its first two values.
  for (double b : beats) r.beats_s.push_back((b + 2.0) * static_cast<double>(step) / rate);
  for (int i : bars)
    if (i >= 0 && static_cast<std::size_t>(i) < beats.size()) r.downbeats_s.push_back(r.beats_s[i]);
  return r;
}
