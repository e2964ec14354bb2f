#include "analysis/build_sections.h"

#include <algorithm>

#include "analysis/sections.h"

namespace tavrik {
namespace {

constexpr double kGapBars = 0.9;             // a build splits a section most of a bar in from its start
constexpr float kStrongBuild = 0.75f;        // weaker builds leave the sections as they are
constexpr double kSectionEndMargin_s = 0.5;  // and none splits off a sliver at the end

}  // namespace

void split_build_sections(std::vector<Section>& sections, const std::vector<Event>& buildups, double beat_period,
                          std::uint8_t beats_per_bar, const BandEnvelopes& env, double fps) {
  if (sections.empty()) return;
  const float R = section_reference_db(sections, env, fps);
  std::uint8_t Lmax = 0;
  for (const Section& s : sections) Lmax = std::max(Lmax, s.level);
  const double gap = beat_period * static_cast<double>(beats_per_bar) * kGapBars;

  for (const Event& ev : buildups) {
    if (!(ev.s >= kStrongBuild)) continue;
    const double t = ev.start;
    std::size_t j = 0;
    while (j < sections.size() && !(t > sections[j].start + gap && sections[j].end - kSectionEndMargin_s > t)) ++j;
    if (j == sections.size()) continue;
    const Section old = sections[j];
    const float d1 = level_db(env, fps, old.start, t) - R;
    const float d2 = level_db(env, fps, t, old.end) - R;
    const std::uint8_t level1 = level_class(d1), level2 = level_class(d2);
    SectionKind kind = old.kind == SectionKind::Build ? SectionKind::Verse : old.kind;
    if (j > 0 && level1 + 2 <= Lmax && sections[j - 1].level > level1) kind = SectionKind::Break;
    sections[j] = Section{old.start, t, level1, d1, kind};
    sections.insert(sections.begin() + static_cast<std::ptrdiff_t>(j) + 1,
                    Section{t, old.end, level2, d2, SectionKind::Build});
  }
}

}  // namespace tavrik
