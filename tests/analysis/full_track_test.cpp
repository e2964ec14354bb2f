/*
 * Runs the section, hit and event phases once on a synthetic track whose form is known, then
 * checks what they find against the bars and beats the track was built from. The tests share that
 * single run and only read it, so they can run in any order. Because the true beat grid is handed
 * in, a failure here does not come from beat tracking.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "analysis/track_run.h"
#include "form.h"

using namespace tavrik;
using synth::Form;

namespace {

// The phases up to the candidate hit lists run on the track; the beat grid is the truth.
struct FormRun {
  synth::Track track = Form::make();
  TrackRun run;
  std::vector<Section> first_sections;  // as the section finder left them

  // The spectrum is moved into the run first because the snare flux is then read from there, while
  // the percussive part still comes from the stages object. The sections are copied before the
  // hits and events phase runs, so the copy keeps their earlier state.
  FormRun() {
    synth::Stages st(track);
    run.r = track.rate;
    run.duration = static_cast<double>(track.x.size()) / track.rate;
    run.hop = analysis_hop(track.rate);
    run.fps = st.fps;
    run.spec = std::move(st.spec);
    run.env = std::move(st.env);
    run.snare_flux = snare_flux(run.spec, st.percussive);
    run_drum_band(run, track.x);
    run_bass_hits(run);
    run.beats = Form::beats();
    run_sections(run);
    first_sections = run.sections;
    run_hits_and_events(run);
  }
};

// Built on the first call and kept until the program ends, so the analysis is paid for once.
const FormRun& form() {
  static const FormRun f;
  return f;
}

// The pointers lead into the shared run's own event list, so they stay valid after the return, in
// that list's order.
std::vector<const Event*> events_of(EventKind k) {
  std::vector<const Event*> out;
  for (const Event& e : form().run.events)
    if (e.kind == k) out.push_back(&e);
  return out;
}

TEST(FullTrack, SectionsOnTheBarsOfTheForm) {
  struct Want {
    int first_bar, end_bar;
    SectionKind kind;
    int level_lo, level_hi;
  };
  const Want want[] = {{0, Form::kVerse, SectionKind::Intro, 1, 2},
                       {Form::kVerse, Form::kBuild, SectionKind::Verse, 3, 3},
                       {Form::kBuild, Form::kDrop1, SectionKind::Build, 2, 3},
                       {Form::kDrop1, Form::kBreak, SectionKind::Drop, 5, 5},
                       {Form::kBreak, Form::kDrop2, SectionKind::Break, 1, 2},
                       {Form::kDrop2, Form::kOutro, SectionKind::Drop, 5, 5},
                       {Form::kOutro, Form::kEnd, SectionKind::Outro, 2, 4}};
  const std::vector<Section>& s = form().run.sections;
  // Stops the test on a wrong count, since the loop indexes the expected table by section.
  ASSERT_EQ(s.size(), std::size(want));
  for (std::size_t i = 0; i < s.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(s[i].start, Form::bar_time(want[i].first_bar), 0.01);
    EXPECT_NEAR(s[i].end, Form::bar_time(want[i].end_bar), 0.01);
    EXPECT_EQ(s[i].kind, want[i].kind);
    EXPECT_GE(s[i].level, want[i].level_lo);
    EXPECT_LE(s[i].level, want[i].level_hi);
    EXPECT_LE(s[i].db, 0.0f);
  }
  // The loudest long section is the reference.
  EXPECT_EQ(std::max_element(s.begin(), s.end(), [](auto& a, auto& b) { return a.db < b.db; })->db, 0.0f);
  EXPECT_EQ(s.front().start, 0.0);
  EXPECT_EQ(s.back().end, form().run.duration);
}

TEST(FullTrack, TheSilenceIsACutOnTheBeatGrid) {
  const auto cuts = events_of(EventKind::Cut);
  ASSERT_EQ(cuts.size(), 1u);
  // The drop starts at bar 16, or 32 s, so the silent beat runs from 31.5 to 32 s.
  EXPECT_DOUBLE_EQ(cuts[0]->start, Form::bar_time(Form::kDrop1) - Form::kBeat);
  EXPECT_DOUBLE_EQ(cuts[0]->end, Form::bar_time(Form::kDrop1));
  EXPECT_EQ(cuts[0]->s, 1.0f);  // it ends where the drop starts
}

TEST(FullTrack, TheDropsStartOnTheirDownbeats) {
  std::vector<double> starts;
  for (const Section& s : form().run.sections)
    if (s.kind == SectionKind::Drop) starts.push_back(s.start);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_DOUBLE_EQ(starts[0], Form::bar_time(Form::kDrop1));
  EXPECT_DOUBLE_EQ(starts[1], Form::bar_time(Form::kDrop2));
}

TEST(FullTrack, TheSnareRollIsTheBuildUp) {
  const auto builds = events_of(EventKind::Build);
  ASSERT_GE(builds.size(), 1u);
  // The roll starts at bar 12, so the build is expected from 23.995 s, and it runs on through the
  // silent beat to 32 s.
  EXPECT_DOUBLE_EQ(builds[0]->start, Form::bar_time(Form::kBuild) - 0.005);
  EXPECT_DOUBLE_EQ(builds[0]->end, Form::bar_time(Form::kDrop1));
  EXPECT_EQ(builds[0]->s, 1.0f);
  for (std::size_t i = 1; i < builds.size(); ++i) EXPECT_LT(builds[i]->s, 1.0f);
}

TEST(FullTrack, FillsAtThePhraseEnds) {
  const auto fills = events_of(EventKind::Fill);
  ASSERT_EQ(fills.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const double bar_end = Form::bar_time(Form::kFillBars[i] + 1);
    // For bar 19 the end is 40 s, the bar starts at 38 s and its first extra snare falls at 39.125
    // s, so the fill should start near 39.12 s.
    EXPECT_NEAR(fills[i]->start, bar_end - 2.0 + 1.125 - 0.005, 0.02);
    EXPECT_DOUBLE_EQ(fills[i]->end, bar_end - 0.001);
    EXPECT_GE(fills[i]->s, 0.75f);
  }
}

TEST(FullTrack, SnaresAndClapsToldApart) {
  // Indexed by the numeric value of the hit kind, so the size must cover each kind.
  int drop1[7] = {}, drop2[7] = {};
  for (const Hit& h : form().run.hits) {
    const double beat = h.t / Form::kBeat;
    // Odd beats counted from 0 are the second and fourth of a bar. A hit at 32.51 s is beat 65.02,
    // within 0.05 of 65, and counts; the fill strokes fall between beats and do not.
    const bool backbeat = std::fabs(beat - std::round(beat)) < 0.05 && std::lround(beat) % 2 == 1;
    if (!backbeat || h.s < 0.3f) continue;
    const int bar = static_cast<int>(h.t / Form::kBar);
    if (bar >= Form::kDrop1 && bar < Form::kBreak) ++drop1[static_cast<int>(h.kind)];
    if (bar >= Form::kDrop2 && bar < Form::kOutro) ++drop2[static_cast<int>(h.kind)];
  }
  // Eight bars with two backbeats give 16 hits, so two may be missed, but none may be taken for
  // the other kind.
  EXPECT_GE(drop1[int(HitKind::Snare)], 14);
  EXPECT_EQ(drop1[int(HitKind::Clap)], 0);
  EXPECT_GE(drop2[int(HitKind::Clap)], 14);
  EXPECT_EQ(drop2[int(HitKind::Snare)], 0);
}

TEST(FullTrack, EveryHitHasItsBeatPosition) {
  for (const Hit& h : form().run.hits) {
    ASSERT_NEAR(h.b, h.t / Form::kBeat, 1e-9);
    ASSERT_GE(h.s, 0.0f);
    ASSERT_LE(h.s, 1.0f);
    ASSERT_GE(h.p, 0.0f);
    ASSERT_LE(h.p, 1.0f);
    if (h.kind != HitKind::Onset) {
      ASSERT_EQ(h.a, 0.0f);
    }
  }
}

}  // namespace
