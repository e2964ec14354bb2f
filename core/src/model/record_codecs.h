#pragma once
// Field declarations of the data-model records, for the model's own sources.
#include "json/codec.h"
#include "model/kinds.h"
#include "model/osc_arg.h"

namespace tavrik::json {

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

}  // namespace tavrik::json
