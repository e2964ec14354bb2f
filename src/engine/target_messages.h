#pragma once
// The OSC messages that pressing and releasing a target sends, and where
// Resolume's OSC input and web server are.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/osc_arg.h"
#include "model/page_values.h"
#include "model/settings.h"
#include "model/target.h"
#include "model/tc_state.h"
#include "text/trim.h"

namespace tavrik {

// Resolume's tempo controller: the tempo (a float, 0 to 1 over its BPM range)
// and the resync event.
inline constexpr std::string_view kTempoAddress = "/composition/tempocontroller/tempo";
inline constexpr std::string_view kTempoResyncAddress = "/composition/tempocontroller/resync";

// One OSC message ready to send.
struct OscMessage {
  std::string host;
  std::string address;
  std::vector<OscArg> args;
  std::uint16_t port = 0;
  friend bool operator==(const OscMessage&, const OscMessage&) = default;
};

struct OscEndpoint {
  std::string host;
  std::uint16_t port = 0;
  friend bool operator==(const OscEndpoint&, const OscEndpoint&) = default;
};

// The messages of the press (`release` false) or of the release of `target`,
// in sending order; possibly none.
std::vector<OscMessage> target_osc_messages(const Target& target, const Settings& settings, const TcState& tc,
                                            bool release);

// Where OSC meant for Resolume goes: one of Tollix's outputs when the settings
// say so, else the configured host and port.
OscEndpoint resolume_osc_endpoint(const Settings& settings, const std::vector<TcOut>& outs);

// The port of Resolume's OSC input (web server) for messages to `host`: from
// Resolume's preferences for this computer, else `configured`.
std::uint16_t resolume_osc_port(std::string_view host, std::uint16_t configured);
std::uint16_t resolume_web_port(std::string_view host, std::uint16_t configured);

// Whether `host` names this computer (blank, "localhost", "127.0.0.1", "::1").
bool is_local_host(std::string_view host);

// The kind of the Resolume parameter a target presses. `comp` must stay
// unchanged during the call.
ParamKind resolume_param_kind(const Target& target, const CompositionModel* comp);

// The argument of a release without arguments of its own: int 0.
std::vector<OscArg> default_int_arg();

// What a learned message sends at its press, and at its release (nothing when
// it has no release).
std::vector<OscArg> learned_press_args(const TargetMsg& m);
std::optional<std::vector<OscArg>> learned_release_args(const TargetMsg& m);
// Whether a learned message sets a range parameter.
bool is_range_msg(const TargetMsg& m);

}  // namespace tavrik
