/*
 * Writes the analysis JSON of two synthetic tracks, a generated form and noise with clicks, to the
 * path in W7_DUMP and to that path with ".2" added; without the variable the test is skipped.
 */
#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include "form.h"
using namespace tavrik;
TEST(ZzDump, Form) {
  const char* out = std::getenv("W7_DUMP");
  if (!out) GTEST_SKIP();
  synth::Track tr = synth::Form::make();
  decode::DecodedMono d; d.sample_rate = tr.rate; d.samples = tr.x;
  Analysis a = analyze_track(d, AnalyzeOptions{}, nullptr);
  // The measured time differs between runs and would make equal analyses compare unequal.
  a.tookMs = 0;
  std::ofstream(out) << write_analysis_json(a);
  // 44.1 kHz noise with clicks, 30 s.
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> n(-1.0f, 1.0f);
  synth::Track t2(30.0, 44100);
  for (std::size_t i = 0; i < t2.x.size(); ++i) t2.x[i] = 0.05f * n(rng);
  for (int k = 0; k < 60; ++k) { t2.kick(k * 0.5); if (k % 2) t2.snare(k * 0.5, 0.4f, k); }
  d.sample_rate = t2.rate; d.samples = t2.x;
  a = analyze_track(d, AnalyzeOptions{}, nullptr);
  a.tookMs = 0;
  std::ofstream(std::string(out) + ".2") << write_analysis_json(a);
}
