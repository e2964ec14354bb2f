#pragma once
// The envelopes of a long track made a time block of its spectrogram at a
// time, so that neither the percussive part nor the compressed levels are
// ever held for the whole track.
//
// Every value of a frame depends on its neighbours within a few dozen frames
// only: the percussive part on 15 frames either side (the time median), the
// fluxes on 10 back and 5 ahead. Each block of frames is made from the
// spectrogram's frames around it with kPadFrames more on either side, and
// only its own frames are kept, so the values are those the whole track
// gives; the envelopes are normalised once all blocks are in.
#include <cstddef>

#include "analysis/onset_envelopes.h"
#include "analysis/snare_evidence.h"
#include "dsp/log_bands.h"
#include "dsp/samples.h"

namespace tavrik {

// Frames read beyond a block on either side: the time median's 15 and the
// fluxes' reach, with room to spare.
inline constexpr std::size_t kPadFrames = 64;
// Frames of a block: a minute at 5 ms; 10 s when the blocks are made side
// by side, so that the blocks under way hold little beside the spectrogram.
inline constexpr std::size_t kBlockFrames = 12000;
inline constexpr std::size_t kSharedBlockFrames = 2000;

// Frames [from, to) of every band, as a spectrogram of their own.
dsp::Spectrogram spectrogram_frames(const dsp::Spectrogram& s, std::size_t from, std::size_t to);

// What drum_envelopes, snare_flux (where flux is given) and level_envelopes
// give together, the blocks made side by side on parallel_width() threads.
void envelopes_by_blocks(const dsp::Spectrogram& s, const dsp::Samples& samples, std::size_t hop, BandEnvelopes& e,
                         SnareFlux* flux, std::size_t block_frames = kBlockFrames);

}  // namespace tavrik
