/*
 * Binds JSON keys to the members of the stored records and gives the texts of their enums, as
 * compile-time tables. The templates at the end walk the same tables: one checks that a record's
 * floats can be stored, one turns a key into a field index, and one reads a whole record from a
 * file. A field added to a table is therefore covered by all of them at once.
 */
#pragma once
// Field declarations of the data-model records, for the model's own sources.
#include <cmath>
#include <filesystem>
#include <optional>
#include <type_traits>
#include <vector>

#include "json/codec.h"
#include "model/file_io.h"
#include "model/kinds.h"
#include "model/osc_arg.h"
#include "model/pad.h"
#include "model/pad_rule.h"
#include "model/song_doc.h"
#include "model/target.h"

namespace tavrik::json {

// Both fields are marked Required, which no other record here does: neither the type nor the value
// of an argument says enough alone.
template <>
struct RecordInfo<OscArg> {
  static constexpr std::string_view name = "OscArg";
  static constexpr auto fields = std::make_tuple(field("type", &OscArg::type, Presence::Required),
                                                 field("value", &OscArg::value, Presence::Required));
};

template <>
struct RecordInfo<TargetMsg> {
  static constexpr std::string_view name = "TargetMsg";
  static constexpr auto fields =
      std::make_tuple(field("address", &TargetMsg::address), field("args", &TargetMsg::args),
                      field("upArgs", &TargetMsg::upArgs), field("kind", &TargetMsg::kind),
                      field("choices", &TargetMsg::choices));
};

// The enumerators are not named here, so a text's position is its only link to one. Keep the order
// of these lists in step with the enums: reordering a list changes the meaning of stored texts.
template <>
struct EnumInfo<SectionKind> {
  static constexpr std::array<std::string_view, 6> names{"intro", "verse", "build", "drop", "break", "outro"};
};
template <>
struct EnumInfo<HitKind> {
  static constexpr std::array<std::string_view, 7> names{"kick", "snare", "hat", "onset", "clap", "bass", "vocal"};
};
template <>
struct EnumInfo<EventKind> {
  static constexpr std::array<std::string_view, 3> names{"build", "cut", "fill"};
};

// The quoted text is what stands in the JSON. A member can be renamed freely, but a changed text
// no longer matches files already written.
template <>
struct RecordInfo<Target> {
  static constexpr std::string_view name = "Target";
  static constexpr auto fields = std::make_tuple(
      field("id", &Target::id), field("kind", &Target::kind), field("name", &Target::name),
      field("cueId", &Target::cueId, Presence::Optional), field("address", &Target::address, Presence::Optional),
      field("args", &Target::args), field("upArgs", &Target::upArgs), field("host", &Target::host),
      field("port", &Target::port), field("key", &Target::key), field("msgs", &Target::msgs),
      field("learned", &Target::learned), field("ptype", &Target::ptype), field("piano", &Target::piano));
};

// The count is spelled out: a name too many does not compile, but a count raised without a name
// leaves an empty text at the end.
template <>
struct EnumInfo<RuleSource> {
  static constexpr std::array<std::string_view, 20> names{
      "accent", "hit",    "kick",      "snare", "hat",  "beat", "bar",   "phrase",  "section", "drop",
      "manual", "snareonly", "clap",   "bass",  "vocal", "offbeat", "build", "cut", "break",   "fill"};
};
template <>
struct EnumInfo<RuleGrid> {
  static constexpr std::array<std::string_view, 4> names{"any", "beat", "eighth", "sixteenth"};
};

template <>
struct RecordInfo<PadRule> {
  static constexpr std::string_view name = "PadRule";
  static constexpr auto fields = std::make_tuple(
      field("source", &PadRule::source), field("min", &PadRule::min), field("bars", &PadRule::bars),
      field("every", &PadRule::every), field("skip", &PadRule::skip), field("minGapMs", &PadRule::minGapMs),
      field("grid", &PadRule::grid), field("levelMin", &PadRule::levelMin), field("levelMax", &PadRule::levelMax),
      field("kinds", &PadRule::kinds), field("ranges", &PadRule::ranges), field("added", &PadRule::added),
      field("removed", &PadRule::removed), field("pattern", &PadRule::pattern), field("max", &PadRule::max),
      field("perBar", &PadRule::perBar), field("pos", &PadRule::pos), field("snap", &PadRule::snap));
};

template <>
struct RecordInfo<Swap> {
  static constexpr std::string_view name = "Swap";
  static constexpr auto fields = std::make_tuple(field("id", &Swap::id), field("from", &Swap::from),
                                                 field("to", &Swap::to), field("at", &Swap::at),
                                                 field("targets", &Swap::targets));
};

template <>
struct EnumInfo<PadMode> {
  static constexpr std::array<std::string_view, 3> names{"trigger", "flash", "float"};
};
template <>
struct EnumInfo<SpreadMode> {
  static constexpr std::array<std::string_view, 5> names{"turn", "strength", "beat", "bars", "random"};
};

template <>
struct RecordInfo<Pad> {
  static constexpr std::string_view name = "Pad";
  static constexpr auto fields = std::make_tuple(
      field("id", &Pad::id), field("name", &Pad::name), field("color", &Pad::color),
      field("enabled", &Pad::enabled), field("rule", &Pad::rule), field("mode", &Pad::mode),
      field("flashMs", &Pad::flashMs), field("holdBeats", &Pad::holdBeats), field("floatFrom", &Pad::floatFrom),
      field("floatTo", &Pad::floatTo), field("targets", &Pad::targets), field("all", &Pad::all),
      field("swaps", &Pad::swaps), field("spread", &Pad::spread), field("spreadBars", &Pad::spreadBars));
};

// The order of the fields is also their numbering in field_index(), so a field put in the middle
// shifts the index of those after it.
template <>
struct RecordInfo<SongDoc> {
  static constexpr std::string_view name = "SongDoc";
  static constexpr auto fields = std::make_tuple(
      field("hash", &SongDoc::hash), field("name", &SongDoc::name), field("duration", &SongDoc::duration),
      field("bpm", &SongDoc::bpm, Presence::Optional), field("beatsPerBar", &SongDoc::beatsPerBar),
      field("downbeatShift", &SongDoc::downbeatShift), field("pads", &SongDoc::pads),
      field("path", &SongDoc::path), field("file", &SongDoc::file), field("fileSig", &SongDoc::fileSig),
      field("audioSig", &SongDoc::audioSig));
};

}  // namespace tavrik::json

namespace tavrik::model_detail {

// These match the exact type only. That is enough for storable(), whose deduced M carries no
// const.
template <class T>
struct is_optional : std::false_type {};
template <class X>
struct is_optional<std::optional<X>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class X, class A>
struct is_vector<std::vector<X, A>> : std::true_type {};

// Whether every float that a stored file could not read back is finite:
// floats of fields that take no null. An optional float is written as null
// when it is not finite and reads back as absent, so it never counts.
template <class M>
bool storable(const M& m) {
  // The branches are `if constexpr` because each body compiles only for its own kind of type;
  // indexing with m[0], for instance, would not compile for a plain float.
  if constexpr (std::is_floating_point_v<M>) {
    return std::isfinite(m);
  } else if constexpr (is_optional<M>::value) {
    if constexpr (std::is_floating_point_v<typename M::value_type>)
      return true;
    else
      return !m || storable(*m);
  } else if constexpr (is_vector<M>::value) {
    // An empty vector is storable; otherwise one bad element at any depth refuses the whole.
    for (const auto& x : m)
      if (!storable(x)) return false;
    return true;
  } else if constexpr (std::is_same_v<M, std::array<double, 2>>) {
    return std::isfinite(m[0]) && std::isfinite(m[1]);
  } else if constexpr (requires { json::RecordInfo<M>::fields; }) {
    // Recurses into each declared field, nested records included. The walk has no early exit, but
    // once `ok` is false the && skips the remaining checks.
    bool ok = true;
    json::for_each_field(json::RecordInfo<M>::fields, [&](auto, const auto& f) { ok = ok && storable(m.*(f.member)); });
    return ok;
  } else {
    // Texts, integers, enums and whatever else has no branch above pass unchecked. A new kind of
    // float container needs a branch of its own to be covered.
    return true;
  }
}

// Index of the field of T that `key` names, in declaration order.
template <class T>
std::optional<std::size_t> field_index(std::string_view key) {
  // The first match is kept, and an unknown key leaves it empty. For OscArg, "type" gives 0 and
  // "value" gives 1.
  std::optional<std::size_t> r;
  json::for_each_field(json::RecordInfo<T>::fields, [&](auto idx, const auto& f) {
    if (!r && f.key == key) r = idx();
  });
  return r;
}

// A record stored in a file: nothing when the file cannot be read or does not
// hold a valid T.
template <class T>
std::optional<T> read_record_file(const std::filesystem::path& path) {
  auto text = read_whole_file(path);
  if (!text) return std::nullopt;
  // The reason for a refusal is dropped here, so a missing file and a damaged one look the same. A
  // caller that must tell them apart asks for the file's existence itself, as load_settings_file()
  // does.
  return json::read_json<T>(*text).take();
}

// The message that goes with a false result of storable(). That check belongs before the writing,
// since a float that is not finite has no JSON number and a field that takes no null could not be
// read back.
inline constexpr std::string_view kNotFinite = "a number that is not finite cannot be stored";

}  // namespace tavrik::model_detail
