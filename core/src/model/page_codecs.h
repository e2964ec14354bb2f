/*
 * Tells the JSON templates which members the page's values have and under which keys, through
 * specializations of RecordInfo and EnumInfo. A record lists pairs of key and member pointer in a
 * tuple, and an enum lists its names in an array. Larger records are built from smaller ones: a
 * composition holds layers, columns and groups, and these hold clips and effects in turn. A source
 * that converts one of these types must see its specialization before the template is first used
 * for it.
 */
#pragma once
// Field declarations of the values sent to the page, for the model's own sources.
#include "model/record_codecs.h"
#include "model/page_values.h"

namespace tavrik::json {

template <>
struct RecordInfo<PressPoint> {
  static constexpr std::string_view name = "PressPoint";
  // The key is a string apart from the member pointer: renaming the member in the struct stops the
  // build here, but the key that the page sees changes only when the string is edited.
  static constexpr auto fields = std::make_tuple(field("t", &PressPoint::t), field("s", &PressPoint::s),
                                                 field("manual", &PressPoint::manual), field("ti", &PressPoint::ti));
};
template <>
struct EnumInfo<JobState> {
  // The array size is written out, so it must grow with the list. With a size of 6, a seventh name
  // does not compile, while a dropped name compiles and leaves an empty one at the end.
  static constexpr std::array<std::string_view, 6> names{"none", "queued", "working", "analyzing", "ready", "error"};
};
template <>
struct RecordInfo<JobStatus> {
  static constexpr std::string_view name = "JobStatus";
  static constexpr auto fields = std::make_tuple(field("state", &JobStatus::state),
                                                 field("progress", &JobStatus::progress),
                                                 field("error", &JobStatus::error));
};
template <>
struct RecordInfo<EffectEntry> {
  static constexpr std::string_view name = "EffectEntry";
  // The two ids are declared optional but `bypassed` is not, so an effect's bypass state is part
  // of the record even where it has no bypassId.
  static constexpr auto fields =
      std::make_tuple(field("name", &EffectEntry::name), field("osc", &EffectEntry::osc),
                      field("id", &EffectEntry::id, Presence::Optional),
                      field("bypassId", &EffectEntry::bypassId, Presence::Optional),
                      field("bypassed", &EffectEntry::bypassed));
};
template <>
struct RecordInfo<CompositionClip> {
  static constexpr std::string_view name = "CompositionClip";
  // `id` is optional while `index` is not, so code that needs a key for a clip can count on its
  // position but not on its id. Columns and layers are declared the same way.
  static constexpr auto fields = std::make_tuple(
      field("index", &CompositionClip::index), field("id", &CompositionClip::id, Presence::Optional),
      field("name", &CompositionClip::name), field("empty", &CompositionClip::empty),
      field("connected", &CompositionClip::connected), field("piano", &CompositionClip::piano),
      field("toggle", &CompositionClip::toggle));
};
template <>
struct RecordInfo<CompositionColumn> {
  static constexpr std::string_view name = "CompositionColumn";
  static constexpr auto fields = std::make_tuple(
      field("index", &CompositionColumn::index), field("id", &CompositionColumn::id, Presence::Optional),
      field("name", &CompositionColumn::name), field("connected", &CompositionColumn::connected));
};
template <>
struct RecordInfo<CompositionLayer> {
  static constexpr std::string_view name = "CompositionLayer";
  // Clips and effects are nested records, converted through their own specializations above; a
  // field added to either appears inside a layer without a change here.
  static constexpr auto fields = std::make_tuple(
      field("index", &CompositionLayer::index), field("id", &CompositionLayer::id, Presence::Optional),
      field("name", &CompositionLayer::name), field("clips", &CompositionLayer::clips),
      field("effects", &CompositionLayer::effects), field("bypassed", &CompositionLayer::bypassed));
};
template <>
struct RecordInfo<CompositionGroup> {
  static constexpr std::string_view name = "CompositionGroup";
  // Unlike a layer, a group has neither an id nor a bypassed field, so `index` and `name` are what
  // identify it.
  static constexpr auto fields = std::make_tuple(
      field("index", &CompositionGroup::index), field("name", &CompositionGroup::name),
      field("layers", &CompositionGroup::layers), field("columns", &CompositionGroup::columns),
      field("effects", &CompositionGroup::effects));
};
template <>
struct RecordInfo<CompositionModel> {
  static constexpr std::string_view name = "CompositionModel";
  // Layers and columns occur both here and inside `groups`, with the same record types, so a
  // change to CompositionLayer reaches both places. The tempo and its range are optional
  // independently of each other: one may be present without the other.
  static constexpr auto fields = std::make_tuple(
      field("name", &CompositionModel::name), field("layers", &CompositionModel::layers),
      field("columns", &CompositionModel::columns), field("groups", &CompositionModel::groups),
      field("effects", &CompositionModel::effects), field("tempo", &CompositionModel::tempo, Presence::Optional),
      field("tempoRange", &CompositionModel::tempoRange, Presence::Optional),
      field("nParams", &CompositionModel::nParams));
};
template <>
struct EnumInfo<ParamKind> {
  // Positions run from "event" at 0 to "unknown" at 7. Keep the order when adding a name, since
  // inserting one shifts the position of those behind it.
  static constexpr std::array<std::string_view, 8> names{"event", "bool",  "range", "choice",
                                                         "color", "text", "state", "unknown"};
};
template <>
struct RecordInfo<ParamInfo> {
  static constexpr std::string_view name = "ParamInfo";
  // `min`, `max` and `value` are optional, so a parameter without a numeric range can still be
  // described. `id` and `watch` are the two fields that pass a further `true` after their
  // presence; keep that flag when moving or copying them.
  static constexpr auto fields = std::make_tuple(
      field("address", &ParamInfo::address), field("ptype", &ParamInfo::ptype), field("label", &ParamInfo::label),
      field("min", &ParamInfo::min, Presence::Optional), field("max", &ParamInfo::max, Presence::Optional),
      field("unit", &ParamInfo::unit), field("options", &ParamInfo::options),
      field("value", &ParamInfo::value, Presence::Optional), field("piano", &ParamInfo::piano),
      field("toggle", &ParamInfo::toggle), field("empty", &ParamInfo::empty), field("exact", &ParamInfo::exact),
      field("guess", &ParamInfo::guess), field("id", &ParamInfo::id, Presence::Optional, true),
      field("watch", &ParamInfo::watch, Presence::Optional, true));
};
template <>
struct RecordInfo<OscRecognition> {
  static constexpr std::string_view name = "OscRecognition";
  // None of the fields is marked optional, so `param` and the argument lists are declared the same
  // way whatever `ok` says; a reader should look at `ok` rather than at which keys exist.
  static constexpr auto fields = std::make_tuple(
      field("ok", &OscRecognition::ok), field("param", &OscRecognition::param), field("kind", &OscRecognition::kind),
      field("args", &OscRecognition::args), field("upArgs", &OscRecognition::upArgs),
      field("name", &OscRecognition::name), field("warn", &OscRecognition::warn),
      field("have", &OscRecognition::have));
};
template <>
struct RecordInfo<PrefsOscIn> {
  static constexpr std::string_view name = "PrefsOscIn";
  static constexpr auto fields = std::make_tuple(field("on", &PrefsOscIn::on), field("port", &PrefsOscIn::port));
};
template <>
struct RecordInfo<PrefsOscOut> {
  static constexpr std::string_view name = "PrefsOscOut";
  static constexpr auto fields = std::make_tuple(field("on", &PrefsOscOut::on), field("host", &PrefsOscOut::host),
                                                 field("port", &PrefsOscOut::port));
};
template <>
struct RecordInfo<PrefsWeb> {
  static constexpr std::string_view name = "PrefsWeb";
  static constexpr auto fields = std::make_tuple(field("on", &PrefsWeb::on), field("port", &PrefsWeb::port));
};
template <>
struct RecordInfo<ResolumePrefs> {
  static constexpr std::string_view name = "ResolumePrefs";
  // The three sections are optional as wholes, while the fields inside them are not marked so: a
  // missing `web` leaves out both `on` and `port`. This keeps a section that is absent distinct
  // from one that is present with `on` false.
  static constexpr auto fields = std::make_tuple(
      field("app", &ResolumePrefs::app), field("version", &ResolumePrefs::version),
      field("oscIn", &ResolumePrefs::oscIn, Presence::Optional),
      field("oscOut", &ResolumePrefs::oscOut, Presence::Optional),
      field("web", &ResolumePrefs::web, Presence::Optional));
};

}  // namespace tavrik::json
