/*
 * Pairs the JSON keys of Tollix's state with the record members they fill, as compile-time tables
 * for the generic codec. TcState sits at the top and reaches the other records through its members
 * and lists. Keys marked Presence::Optional are the ones a state may leave out; read_tc_state
 * removes null members before it reads, so a null "folderId" arrives as a missing one.
 */
#pragma once
// Field declarations of Tollix's state records, for the model's own sources.
#include "json/codec.h"
#include "model/tc_state.h"

namespace tavrik::model_detail {

// The port of an output never fails to read: anything unusable is 0.
struct LenientPort {
  static constexpr std::string_view expected = "u16";
  // Takes a value of whatever type and leaves the judgement to tc_port_from_value: 7001 and the
  // text " 7001 " both give 7001, while 70000 or true gives 0.
  template <class D>
  static void read(D& d, std::uint16_t& out) {
    out = tc_port_from_value(d.read_any());
  }
  // Written as a number even when it was read from text, so "7001" comes back out as 7001.
  static void write(std::string& out, std::uint16_t v) { json::write_u64(out, v); }
  static json::Value to_value(std::uint16_t v) { return json::Value(v); }
};

}  // namespace tavrik::model_detail

namespace tavrik::json {

template <>
struct RecordInfo<TcRec> {
  static constexpr std::string_view name = "TcRec";
  static constexpr auto fields =
      std::make_tuple(field("armed", &TcRec::armed), field("midi", &TcRec::midi), field("osc", &TcRec::osc));
};
template <>
struct RecordInfo<TcLtc> {
  static constexpr std::string_view name = "TcLtc";
  static constexpr auto fields = std::make_tuple(field("reading", &TcLtc::reading));
};
template <>
struct RecordInfo<TcFolder> {
  static constexpr std::string_view name = "TcFolder";
  static constexpr auto fields = std::make_tuple(field("id", &TcFolder::id), field("name", &TcFolder::name));
};
template <>
struct RecordInfo<TcMusic> {
  static constexpr std::string_view name = "TcMusic";
  // Within a full state, one entry that does not read sends read_tc_state to its salvage path,
  // which drops that entry and keeps the others.
  static constexpr auto fields = std::make_tuple(
      field("id", &TcMusic::id), field("folderId", &TcMusic::folderId, Presence::Optional),
      field("musicId", &TcMusic::musicId, Presence::Optional), field("name", &TcMusic::name),
      field("audio", &TcMusic::audio, Presence::Optional), field("mime", &TcMusic::mime),
      field("startFrame", &TcMusic::startFrame), field("durationFrames", &TcMusic::durationFrames),
      field("audioOffset", &TcMusic::audioOffset), field("audioDuration", &TcMusic::audioDuration));
};
template <>
struct RecordInfo<TcOut> {
  // Only "port" names its own codec. An output with an unusable port therefore stays in the list
  // with port 0, instead of failing the record and with it the whole state.
  static constexpr std::string_view name = "TcOut";
  static constexpr auto fields = std::make_tuple(field("id", &TcOut::id), field("name", &TcOut::name),
                                                 field("host", &TcOut::host),
                                                 field<tavrik::model_detail::LenientPort>("port", &TcOut::port));
};
template <>
struct RecordInfo<TcMsg> {
  static constexpr std::string_view name = "TcMsg";
  static constexpr auto fields = std::make_tuple(field("address", &TcMsg::address), field("args", &TcMsg::args),
                                                 field("targets", &TcMsg::targets));
};
template <>
struct RecordInfo<TcCue> {
  static constexpr std::string_view name = "TcCue";
  // "down" and "up" each hold a message of their own, and a cue may come with either, both or
  // neither.
  static constexpr auto fields = std::make_tuple(
      field("id", &TcCue::id), field("name", &TcCue::name), field("color", &TcCue::color),
      field("mode", &TcCue::mode), field("address", &TcCue::address),
      field("folderId", &TcCue::folderId, Presence::Optional), field("midiKey", &TcCue::midiKey, Presence::Optional),
      field("enabled", &TcCue::enabled), field("down", &TcCue::down, Presence::Optional),
      field("up", &TcCue::up, Presence::Optional));
};
template <>
struct RecordInfo<TcState> {
  static constexpr std::string_view name = "TcState";
  // salvage_tc_state in tc_state.cpp goes through these same keys by hand. A field added here
  // needs a line there as well, or a salvaged state will hold just its default.
  static constexpr auto fields = std::make_tuple(
      field("app", &TcState::app), field("fps", &TcState::fps), field("project", &TcState::project),
      field("activeFolderId", &TcState::activeFolderId, Presence::Optional),
      field("playingFolderId", &TcState::playingFolderId, Presence::Optional), field("rec", &TcState::rec),
      field("ltc", &TcState::ltc), field("folders", &TcState::folders), field("music", &TcState::music),
      field("cues", &TcState::cues), field("outs", &TcState::outs));
};

}  // namespace tavrik::json
