#pragma once
// Build-ups before the drops, fills at the ends of phrases, and the one event list.
#include <cstdint>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/onset_envelopes.h"

namespace tavrik {

// What the event search reads besides the sections.
struct EventInputs {
  const std::vector<Beat>& beats;
  const std::vector<double>& downbeats;  // the t of every beat with n = 1
  const std::vector<Hit>& hits;          // time-ordered, b set
  const BandEnvelopes& env;
  double fps = 0.0;
  std::uint8_t beats_per_bar = 4;  // limited to 2..12
  double beat_period = 0.5;  // median beat interval
};

// Strength 1.0 for a cut that ends near the start of a drop or loud section, else 0.7.
void cut_strengths(std::vector<Event>& cuts, const std::vector<Section>& sections, double beat_period);

// At most one build-up per drop after the first section: a run of bars dense
// with snares, else a rising high band, else a build section before the drop.
std::vector<Event> find_buildups(const EventInputs& in, const std::vector<Section>& sections,
                                 const std::vector<Event>& cuts);

// Runs of unusual kick, snare and clap hits at the end of bars 3, 7, 11, ...
// and of the last bar before a change of section.
std::vector<Event> find_fills(const EventInputs& in, const std::vector<Section>& sections,
                              const std::vector<Event>& buildups, const std::vector<Event>& cuts);

// The whole event phase: cut strengths, build-ups, build sections and fills,
// merged by start. The sections may be split.
std::vector<Event> track_events(const EventInputs& in, std::vector<Section>& sections, std::vector<Event> cuts);

}  // namespace tavrik
