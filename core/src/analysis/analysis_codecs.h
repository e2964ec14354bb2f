/*
 * Ties the members of each analysis struct to their JSON names, so that the generic codec can read
 * and write the records without code of their own. Each RecordInfo specialisation holds a record
 * name and a tuple of fields, and Analysis brings the other records in through its lists and its
 * wave. The 32-bit float members go through NarrowF32Codec, the rest through the codec their field
 * picks by default. Code that reads or writes these records must see this header first, since a
 * specialisation has to be declared before its first use.
 */
#pragma once
// Field declarations of the analysis records, for the analysis sources.
#include <limits>

#include "analysis/analysis.h"
#include "json/codec.h"
#include "model/record_codecs.h"

namespace tavrik::json {

// A 32-bit float read as a double and narrowed; beyond the 32-bit range it
// becomes an infinity (and such a record is written with null, so it never reads back).
struct NarrowF32Codec {
  static constexpr std::string_view expected = "f32";
  template <class D>
  static void read(D& d, float& out) {
    const double v = Codec<double>::from(d.read_number(expected));
    // 2^128 - 2^103: from here on the nearest 32-bit value is an infinity.
    constexpr double kOverflow = 3.4028235677973366e38;
    // The limit lies halfway between the largest finite float and 2^128, and a tie rounds up,
    // hence >= here. 3.4028235e38 is still below it and becomes the largest finite float, while
    // 1e39 becomes infinity. The explicit branches keep the cast to values a float can take.
    if (v >= kOverflow)
      out = std::numeric_limits<float>::infinity();
    else if (v <= -kOverflow)
      out = -std::numeric_limits<float>::infinity();
    else
      out = static_cast<float>(v);
  }
  static void write(std::string& out, float v) { Codec<float>::write(out, v); }
  static Value to_value(float v) { return Codec<float>::to_value(v); }
};

// Marks a field that must be present: a record lacking one does not read, and a cache file then
// counts as having no usable analysis.
inline constexpr Presence kReq = Presence::Required;

template <>
struct RecordInfo<TempoSeg> {
  static constexpr std::string_view name = "TempoSeg";
  static constexpr auto fields =
      std::make_tuple(field("start", &TempoSeg::start, kReq), field("end", &TempoSeg::end, kReq),
                      field("bpm", &TempoSeg::bpm, kReq), field("grid", &TempoSeg::grid, kReq),
                      field("residualMs", &TempoSeg::residualMs, kReq));
};

template <>
struct RecordInfo<Beat> {
  static constexpr std::string_view name = "Beat";
  static constexpr auto fields = std::make_tuple(field("t", &Beat::t, kReq), field("bar", &Beat::bar, kReq),
                                                 field("n", &Beat::n, kReq),
                                                 field<NarrowF32Codec>("s", &Beat::s, kReq));
};

// Times and beat positions stay doubles; only the three strengths are narrowed.
template <>
struct RecordInfo<Hit> {
  static constexpr std::string_view name = "Hit";
  static constexpr auto fields = std::make_tuple(
      field("t", &Hit::t, kReq), field("kind", &Hit::kind, kReq), field<NarrowF32Codec>("s", &Hit::s, kReq),
      field<NarrowF32Codec>("a", &Hit::a, kReq), field<NarrowF32Codec>("p", &Hit::p, kReq), field("b", &Hit::b, kReq));
};

template <>
struct RecordInfo<Section> {
  static constexpr std::string_view name = "Section";
  static constexpr auto fields =
      std::make_tuple(field("start", &Section::start, kReq), field("end", &Section::end, kReq),
                      field("level", &Section::level, kReq), field<NarrowF32Codec>("db", &Section::db, kReq),
                      field("kind", &Section::kind, kReq));
};

// All four fields are required within an event, although the list of events itself is not required
// in Analysis.
template <>
struct RecordInfo<Event> {
  static constexpr std::string_view name = "Event";
  static constexpr auto fields =
      std::make_tuple(field("kind", &Event::kind, kReq), field("start", &Event::start, kReq),
                      field("end", &Event::end, kReq), field<NarrowF32Codec>("s", &Event::s, kReq));
};

// Fields are bound by member pointer, so their order here need not follow the struct: dt comes
// first although it is declared last.
template <>
struct RecordInfo<Wave> {
  static constexpr std::string_view name = "Wave";
  static constexpr auto fields =
      std::make_tuple(field("dt", &Wave::dt, kReq), field("peak", &Wave::peak, kReq), field("low", &Wave::low, kReq),
                      field("mid", &Wave::mid, kReq), field("high", &Wave::high, kReq));
};

// Only events and vocals go without the required mark. The strings are the names in stored files,
// so changing one makes existing files fail to read, while a member can be renamed freely. A
// change in what a value means is not noticed by reading; kAnalysisVersion has to change with it
// for old records to be turned down.
template <>
struct RecordInfo<Analysis> {
  static constexpr std::string_view name = "Analysis";
  static constexpr auto fields = std::make_tuple(
      field("version", &Analysis::version, kReq), field("duration", &Analysis::duration, kReq),
      field("sr", &Analysis::sr, kReq), field("bpm", &Analysis::bpm, kReq),
      field("beatsPerBar", &Analysis::beatsPerBar, kReq), field("tempo", &Analysis::tempo, kReq),
      field("beats", &Analysis::beats, kReq), field("hits", &Analysis::hits, kReq),
      field("sections", &Analysis::sections, kReq), field("wave", &Analysis::wave, kReq),
      field("tookMs", &Analysis::tookMs, kReq), field("events", &Analysis::events),
      field("vocals", &Analysis::vocals));
};

}  // namespace tavrik::json
