#include "analysis/pipeline.h"

#include <chrono>
#include <cmath>
#include <optional>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "analysis/accents.h"
#include "analysis/bar_tempo.h"
#include "analysis/bass_hits.h"
#include "analysis/beat_phase.h"
#include "analysis/beat_tracker.h"
#include "analysis/block_envelopes.h"
#include "analysis/build_events.h"
#include "analysis/cuts.h"
#include "analysis/downbeats.h"
#include "analysis/hit_list.h"
#include "analysis/kick_starts.h"
#include "analysis/sections.h"
#include "analysis/tempo_segments.h"
#include "analysis/track_run.h"
#include "analysis/wave.h"
#include "dsp/log_bands.h"
#include "dsp/parallel.h"
#include "dsp/scratch_file.h"
#include "dsp/stop.h"

namespace tavrik {
namespace {

// The spectrogram: 5 ms hops, a longer FFT at high rates, 30 Hz to 16 kHz in twelfths of an octave.
constexpr double kHop_s = 0.005;
constexpr int kLongFftFromRate_hz = 32000;
constexpr int kLongFft = 2048, kShortFft = 1024;
constexpr float kLowest_hz = 30.0f, kHighest_hz = 16000.0f;
constexpr float kBandsPerOctave = 12.0f;
// The percussive part: medians over 31 frames and 9 bands.
constexpr std::size_t kMedianFrames = 31, kMedianBands = 9;
constexpr double kNoTempo_bpm = 120.0;
constexpr float kLevelCompression = 1000.0f;  // g of the shared ln(1 + g S)

// Progress after each phase, roughly the share of the run's time spent so far.
constexpr float kProgressStarted = 0.02f;
constexpr float kProgressSpectrogram = 0.22f;
constexpr float kProgressPercussive = 0.30f;
constexpr float kProgressEnvelopes = 0.40f;
constexpr float kProgressTempo = 0.50f;
constexpr float kProgressDrumsAndBeats = 0.70f;
constexpr float kProgressBeatGrid = 0.80f;
constexpr float kProgressBars = 0.88f;
constexpr float kProgressSections = 0.93f;

// Treats numbers below the smallest normal one as zero on this thread (and on
// the threads it starts) while the analysis runs. The filter tails and
// spectra of digital silence decay into such numbers, which the processor
// handles many times slower; as zero they change no level, time or decision
// that a normal number would not.
class FlushDenormals {
 public:
#if defined(__SSE2__)
  FlushDenormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero); }
  ~FlushDenormals() { _mm_setcsr(saved_); }

 private:
  static constexpr unsigned kFlushToZero = 0x8000, kDenormalsAreZero = 0x0040;
  unsigned saved_;
#endif
};

}  // namespace

std::size_t analysis_hop(std::uint32_t r) {
  const double h = std::round(kHop_s * static_cast<double>(r));
  return h >= 1.0 ? static_cast<std::size_t>(h) : 1;
}

std::size_t analysis_fft_size(std::uint32_t sample_rate) {
  return sample_rate >= kLongFftFromRate_hz ? kLongFft : kShortFft;
}

dsp::Spectrogram analysis_spectrogram(const dsp::Samples& samples, std::uint32_t r) {
  return dsp::log_spectrogram(samples, r, analysis_hop(r), analysis_fft_size(r), kLowest_hz, kHighest_hz,
                              kBandsPerOctave, 0.0f);
}

std::vector<float> analysis_percussive(const dsp::Spectrogram& spec) {
  return dsp::median_split(spec, kMedianFrames, kMedianBands);
}

double track_bpm(const std::vector<TempoSeg>& tempo) {
  if (tempo.empty()) return kNoTempo_bpm;
  const TempoSeg* best = &tempo[0];
  for (const TempoSeg& s : tempo)
    if (s.end - s.start >= best->end - best->start) best = &s;
  return best->bpm;
}

namespace {

// The filter bank's envelopes hold a float per 4 samples: a track whose
// samples are not held in memory keeps them in scratch files too, in stripes
// that take turns among as many files as there are threads to write them.
constexpr std::uint64_t kBankStripe = std::uint64_t{1} << 16;

std::shared_ptr<dsp::FloatStore> bank_store(const TrackRun& run, const dsp::Samples& samples) {
  if (samples.in_memory() || run.scratch.empty()) return nullptr;
  auto made = dsp::striped_scratch_store(run.scratch, dsp::parallel_width(), kBankStripe);
  return made ? std::shared_ptr<dsp::FloatStore>(std::move(*made)) : nullptr;  // else in memory
}

// The envelopes of a track held in memory, and its waveform overview.
void run_envelopes(TrackRun& run, const dsp::Samples& samples) {
  // What the percussive part gives is taken first, and the part let go
  // before the next list of the spectrogram's size is made. The snare
  // flux serves the snare band's debug lines alone.
  const std::size_t parts = snare_debug_enabled() ? 2 : 1;
  dsp::parallel_chunks(parts, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t part = begin; part < end; ++part) {
      if (part == 0)
        drum_envelopes(run.spec, run.percussive, run.env);
      else
        run.snare_flux = snare_flux(run.spec, run.percussive);
    }
  });
  std::vector<float>().swap(run.percussive);
  // ln(1 + 1000 S) serves the full-band envelope, two level curves and the
  // waveform overview. The overview is a function of the samples and the
  // spectrogram alone, so it is made here, while these levels exist, and
  // only handed on at the end.
  const std::vector<float> log1000 = dsp::log_compressed(run.spec, kLevelCompression);
  level_envelopes(run.spec, log1000, samples, run.hop, run.env);
  run.wave = build_wave(samples, run.r, &run.spec, &log1000);
}

}  // namespace

void run_drum_band(TrackRun& run, const dsp::Samples& samples) {
  if (!run.bank_made) run.bank = dsp::design_and_filter(samples, run.r, bank_store(run, samples));
  run.drums = drum_hits(run.env, run.fps, run.bank, run.spec);
  dsp::stop_point();
  run.labelled = label_hits(run.drums, run.env, run.fps, run.spec, samples, run.r);
  run.kick_starts = kick_starts(run.labelled.kicks, samples, run.r);
  // The snare band's evidence is read by its debug lines alone.
  if (snare_debug_enabled())
    run.snare_evidence = snare_evidence(samples, run.r, run.fps, run.spec, run.snare_flux, run.drums.kicks,
                                        run.drums.snares, true);
  run.snare_flux = SnareFlux();
}

void run_bass_hits(TrackRun& run) {
  BassEvidence evidence = run.bass_evidence ? std::move(*run.bass_evidence) : bass_evidence(run.spec);
  run.bass_evidence.reset();
  run.bass = bass_hits(std::move(evidence), run.spec, run.fps, run.labelled.kicks, backbeat_hits(run.labelled),
                       run.bank);
  run.bank = dsp::FilterBank();  // nothing later reads its envelopes
}

namespace {

// A tempo span whose named hits repeat a bar on only at 3/4 or 4/3 of its
// tempo takes that tempo, and the beats are tracked again on it.
void retrack_on_the_bar(TrackRun& run, const std::vector<Hit>& backbeat, const AnalyzeOptions& options) {
  std::vector<TempoSpan> spans = tempo_on_the_bar(
      run.spans, {run.onset, run.fps, run.labelled.kicks, backbeat, options.min_bpm, options.max_bpm});
  if (spans == run.spans) return;
  run.spans = std::move(spans);
  run.beat_candidates = track_beats(run.onset, run.spans, run.fps);
}

}  // namespace

void run_sections(TrackRun& run) {
  run.env.frame_power = frame_powers(run.env.frame_db);
  run.sections = find_sections(run.beats, run.duration, run.fps, run.env);
  run.cuts = find_cuts(run.beats, run.env.frame_db, run.fps, run.duration);
}

void run_hits_and_events(TrackRun& run) {
  run.hits = build_hit_list(run.beats, std::move(run.labelled), std::move(run.drums.onsets), std::move(run.bass));
  onset_accents(run.hits, run.spec, run.env, run.fps, run.beats_per_bar);
  relative_strength(run.hits);
  const std::vector<double> downbeats = downbeat_times(run.beats);
  refine_drop_starts(run.sections, downbeats, run.cuts, run.env, run.fps);
  const EventInputs in{run.beats, downbeats, run.hits, run.env, run.fps, run.beats_per_bar,
                       median_beat_period(run.beats)};
  run.events = track_events(in, run.sections, std::move(run.cuts));
  // Every stage has read the kicks where they were found; the record gives their starts.
  move_kicks_to_starts(run.hits, run.kick_starts, run.beats);
}

namespace {

// Spectrogram, envelopes (and the waveform overview) and tempo, each phase
// reported when done. A long track's overview is started in `wave`.
template <class Report>
void front_phases(TrackRun& run, const dsp::Samples& samples, const AnalyzeOptions& options, Report& report,
                  std::optional<dsp::Beside>& wave) {
  run.spec = analysis_spectrogram(samples, run.r);
  report(kProgressSpectrogram);
  auto tempo_phase = [&] {
    report(kProgressEnvelopes);
    TempoResult tempo = estimate_tempo_spans(run.env, static_cast<double>(run.r), run.hop, options.bpm_hint,
                                             options.min_bpm, options.max_bpm);
    run.fps = tempo.fps;
    run.onset = std::move(tempo.onset);
    run.spans = std::move(tempo.spans);
    report(kProgressTempo);
  };
  if (samples.in_memory()) {
    run.percussive = analysis_percussive(run.spec);
    report(kProgressPercussive);
    run_envelopes(run, samples);
    tempo_phase();
    return;
  }
  // A long track's: a time block at a time, the overview's levels taken
  // where it reads them, never a second list of the spectrogram's size. The
  // overview reads the samples and the spectrogram alone, and nothing reads
  // it before the end: made on a thread of its own beside all that follows.
  wave.emplace([&run, &samples] { run.wave = build_wave(samples, run.r, &run.spec); });
  const std::size_t block_frames = dsp::parallel_width() > 1 ? kSharedBlockFrames : kBlockFrames;
  envelopes_by_blocks(run.spec, samples, run.hop, run.env, snare_debug_enabled() ? &run.snare_flux : nullptr,
                      block_frames);
  tempo_phase();
}

// The bar stages read the kick, onset and high-band curves a few frames
// around every beat, midpoint and quarter beat, scattered over the whole
// track long after the curves were made, where each read would wait for the
// memory in turn: asked for just before, at the frames the stages round to,
// they come in side by side. (A frame asked for in vain costs only the asking.)
void ask_for_bar_curves(const std::vector<double>& beats, const BandEnvelopes& env, double fps) {
  constexpr double kLines[] = {-0.25, 0.0, 0.25, 0.5};  // of a beat
  for (const std::vector<float>* curve : {&env.kick_env, &env.onset_env, &env.high_level}) {
    const double frames = static_cast<double>(curve->size());
    for (std::size_t k = 0; k + 1 < beats.size(); ++k)
      for (const double share : kLines) {
        const double f = std::round((beats[k] + share * (beats[k + 1] - beats[k])) * fps);
        if (f >= 0.0 && f < frames) __builtin_prefetch(curve->data() + static_cast<std::size_t>(f));
      }
  }
}

// The beat grid, the bars and the sections, each phase reported when done.
template <class Report>
void grid_bars_and_sections(TrackRun& run, const AnalyzeOptions& options, Report& report) {
  // The classifier's kicks are kicks, its snares and claps the backbeat.
  const std::vector<Hit> backbeat = backbeat_hits(run.labelled);
  if (!options.bpm_hint) retrack_on_the_bar(run, backbeat, options);
  // beat grid: tracker (above), anchors and grid fit, tempo segments and final beats
  run.anchors = build_beat_anchors(run.drums.kicks_up_the_rise, run.drums.onsets);
  MusicSpan music;
  {
    BeatGrid grid = tempo_segments_and_beats({run.spans, run.fps, run.duration, run.env.frame_db, run.drums.onsets,
                                              run.beat_candidates, run.anchors});
    run.beat_times = std::move(grid.beats);
    run.tempo = std::move(grid.tempo);
    music = grid.music;
  }
  report(kProgressBeatGrid);
  // chroma (above), beats moved onto the beat, bars and downbeats
  {
    const std::vector<Hit> drums = named_drums(run.labelled);
    const BarInputs bars{run.labelled.kicks, backbeat, run.env.kick_env, run.env.onset_env,
                         run.env.frame_db, run.fps, run.chroma, &run.env.snare_env,
                         &run.labelled.faint_backbeat, &run.labelled.kit_kicks, &run.env.high_level, &drums,
                         &run.env.low_mid_level};
    ask_for_bar_curves(run.beat_times, run.env, run.fps);
    run.beat_times = beats_on_the_beat(run.beat_times, run.tempo, bars, music.start, music.end, run.duration);
    run.beats = assign_bars(run.beat_times, run.tempo, run.beats_per_bar, bars);
  }
  report(kProgressBars);
  // sections with their levels and kinds
  run_sections(run);
  report(kProgressSections);
}

}  // namespace

Analysis analyze_track(const decode::DecodedMono& audio, const AnalyzeOptions& options,
                       const AnalysisProgress& progress) {
  const auto started = std::chrono::steady_clock::now();
  dsp::Stop stop(options.stop);
  const dsp::StopScope stop_scope(options.stop ? &stop : nullptr);
  auto report = [&](float f) {
    dsp::stop_point();
    if (progress) progress(f);
  };

  const std::uint32_t rate = audio.sample_rate;
  const dsp::Samples samples = audio.view();
  const double duration = rate == 0 ? 0.0 : static_cast<double>(samples.size()) / static_cast<double>(rate);
  report(kProgressStarted);

  TrackRun run;
  run.r = rate == 0 ? 1 : rate;
  run.duration = duration;
  run.beats_per_bar = limit_beats_per_bar(options.beats_per_bar);
  run.scratch = options.scratch_folder;

  Analysis out;
  out.duration = duration;
  out.sr = run.r;
  out.beatsPerBar = run.beats_per_bar;

  if (duration < 2.0) {
    out.wave = build_wave(samples, run.r, nullptr);
    return out;
  }

  const FlushDenormals flush;
  run.hop = analysis_hop(run.r);
  // A long track's filter bank reads only its samples and goes to a scratch
  // file: it is filtered beside the spectrogram, the envelopes and the tempo,
  // which keep fewer cores busy than there are. A track held in memory
  // filters it in its own phase, so that its envelopes are never held beside
  // the spectrogram's lists.
  const bool bank_beside = !samples.in_memory();
  std::optional<dsp::Beside> wave;  // waited for before `run` goes
  // Phases, each in its own source file, in this order (the bank, beside
  // them, takes about two fifths of the cores to end when they do):
  auto front_or_bank = [&](std::size_t part) {
    if (part == 0) {
      front_phases(run, samples, options, report, wave);
    } else {
      run.bank = dsp::design_and_filter(samples, run.r, bank_store(run, samples));
      run.bank_made = true;
    }
  };
  if (bank_beside)
    dsp::parallel_parts({5, 2}, front_or_bank);
  else
    front_or_bank(0);
  // The beat tracker, the chroma and the bass hits' evidence read nothing the
  // drum-band phase makes, so with cores to spare they run beside it and each
  // other; their results wait for their own phases.
  // The tracker and the evidence run on one thread; the chroma's frames go side by side.
  dsp::parallel_parts({10, 1, 4, 1}, [&](std::size_t part) {
    if (part == 0)
      run_drum_band(run, samples);
    else if (part == 1)
      run.beat_candidates = track_beats(run.onset, run.spans, run.fps);
    else if (part == 2)
      run.chroma = compute_chroma(samples, run.r);
    else
      run.bass_evidence = bass_evidence(run.spec);
  });
  report(kProgressDrumsAndBeats);
  // The bass hits read the labels and the filter bank, and only the hit list
  // reads them: on a thread of their own beside the beat grid, the bars, the
  // sections and the cuts, which read the labels too and write nothing they read.
  dsp::parallel_parts({14, 1}, [&](std::size_t part) {
    if (part == 0)
      grid_bars_and_sections(run, options, report);
    else
      run_bass_hits(run);
  });
  // snare and clap separation and the hit list, accents, drop starts,
  // build-up and fill events, build sections
  run_hits_and_events(run);

  out.bpm = track_bpm(run.tempo);
  out.tempo = std::move(run.tempo);
  out.beats = std::move(run.beats);
  out.hits = std::move(run.hits);
  out.sections = std::move(run.sections);
  out.events = std::move(run.events);
  if (wave) wave->wait();
  out.wave = std::move(run.wave);
  report(1.0f);
  const auto took = std::chrono::steady_clock::now() - started;
  out.tookMs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
  return out;
}

}  // namespace tavrik
