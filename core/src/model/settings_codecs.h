/*
 * Pairs the JSON keys of the settings records with pointers to their members, as compile-time
 * tables for the generic record code. Settings refers to the other two records and to ArmWhen
 * through its own fields, so one table leads to the next.
 */
#pragma once
// Field declarations of the settings records, for the model's own sources.
#include "model/record_codecs.h"
#include "model/settings.h"

namespace tavrik::json {

template <>
struct RecordInfo<ResolumeCfg> {
  static constexpr std::string_view name = "ResolumeCfg";
  static constexpr auto fields =
      std::make_tuple(field("host", &ResolumeCfg::host), field("restPort", &ResolumeCfg::restPort),
                      field("oscPort", &ResolumeCfg::oscPort), field("oscFromTc", &ResolumeCfg::oscFromTc));
};

template <>
struct RecordInfo<BpmSync> {
  static constexpr std::string_view name = "BpmSync";
  static constexpr auto fields = std::make_tuple(field("on", &BpmSync::on), field("everyBars", &BpmSync::everyBars));
};

// The names stand in enumerator order: Rec is 0 and "rec" comes first, Play is 1 and "play" comes
// second. Reordering one side alone would swap their meaning.
template <>
struct EnumInfo<ArmWhen> {
  static constexpr std::array<std::string_view, 2> names{"rec", "play"};
};

template <>
struct RecordInfo<Settings> {
  static constexpr std::string_view name = "Settings";
  // Kept in the struct's declaration order, which settings_field_id promises for its index:
  // "version" is 0 and "when" is 3.
  static constexpr auto fields = std::make_tuple(
      field("version", &Settings::version), field("lang", &Settings::lang), field("arm", &Settings::arm),
      field("when", &Settings::when), field("liveOsc", &Settings::liveOsc), field("latencyMs", &Settings::latencyMs),
      field("midiOut", &Settings::midiOut), field("midiPort", &Settings::midiPort),
      field("resolume", &Settings::resolume), field("bpmSync", &Settings::bpmSync), field("keys", &Settings::keys),
      field("lastSong", &Settings::lastSong), field("showLanes", &Settings::showLanes),
      field("previewFire", &Settings::previewFire), field("previewOsc", &Settings::previewOsc),
      field("previewClick", &Settings::previewClick), field("listenPads", &Settings::listenPads));
};

}  // namespace tavrik::json
