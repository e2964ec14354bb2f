// A long track's envelopes made a time block at a time are those of the
// whole track, value for value, whatever the block length.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/block_envelopes.h"
#include "analysis/pipeline.h"
#include "synth.h"

namespace {

using namespace tavrik;

TEST(BlockEnvelopes, EveryBlockLengthGivesTheWholeTracksValues) {
  synth::Track tr(31.0, 22050);
  synth::groove(tr, 128.0, 4, {{0, synth::Drum::kick, 0.8f}, {1, synth::Drum::snare, 0.5f},
                               {2.5, synth::Drum::kick, 0.6f}, {3, synth::Drum::snare, 0.5f},
                               {0.5, synth::Drum::hat, 0.25f}, {1.75, synth::Drum::hat, 0.2f}});
  for (double t = 0.3; t < 30.0; t += 0.9) tr.bass(t, 55.0 + 20.0 * std::fmod(t, 3.0), 0.4);
  const synth::Stages whole(tr);
  const SnareFlux flux = snare_flux(whole.spec, whole.percussive);
  const std::size_t hop = analysis_hop(tr.rate);
  // Shorter than the padding, a few frames over it, and longer than the track.
  for (const std::size_t block : {std::size_t{50}, std::size_t{777}, std::size_t{2000}, kBlockFrames}) {
    BandEnvelopes e;
    SnareFlux f;
    envelopes_by_blocks(whole.spec, tr.x, hop, e, &f, block);
    const std::string at = "blocks of " + std::to_string(block);
    EXPECT_TRUE(e.onset_env == whole.env.onset_env) << at;
    EXPECT_TRUE(e.kick_env == whole.env.kick_env) << at;
    EXPECT_TRUE(e.snare_env == whole.env.snare_env) << at;
    EXPECT_TRUE(e.hat_env == whole.env.hat_env) << at;
    EXPECT_TRUE(e.frame_db == whole.env.frame_db) << at;
    EXPECT_TRUE(e.low_level == whole.env.low_level) << at;
    EXPECT_TRUE(e.high_level == whole.env.high_level) << at;
    EXPECT_TRUE(e.low_power == whole.env.low_power) << at;
    EXPECT_TRUE(f.low_mid == flux.low_mid) << at;
    EXPECT_TRUE(f.body == flux.body) << at;
    // Without the snare flux, which only the debug lines read, the rest is the same.
    BandEnvelopes without;
    envelopes_by_blocks(whole.spec, tr.x, hop, without, nullptr, block);
    EXPECT_TRUE(without.onset_env == e.onset_env && without.kick_env == e.kick_env &&
                without.snare_env == e.snare_env && without.hat_env == e.hat_env && without.low_mid_level == e.low_mid_level)
        << at;
  }
}

}  // namespace
