/*
 * Turns the press or release of a target into the OSC messages to send, and works out the host and
 * port they go to. target_osc_messages picks a builder by the target's kind and by whether it has
 * learned messages. The builders for "res" and "osc" targets share target_destination, while a cue
 * uses its own targets or the resolved endpoint. That endpoint comes from resolume_osc_endpoint,
 * whose port passes through prefs_port, so Resolume's preferences can replace a configured port on
 * this computer. Nothing is sent from here.
 */
#include "engine/target_messages.h"

#include <cstdlib>
#include <optional>

#include "engine/services.h"
#include "resparam/step_address.h"

namespace tavrik {

namespace {

bool blank(std::string_view s) { return trim_unicode(s).empty(); }

bool is_absolute_address(const std::optional<std::string>& a) { return a && !a->empty() && (*a)[0] == '/'; }
bool is_absolute_address(const std::string& a) { return !a.empty() && a[0] == '/'; }

std::vector<OscArg> press_default() { return {OscArg{"int", json::Value(1)}}; }

// Destination of a "res" or "osc" target's messages.
OscEndpoint target_destination(const Target& t, const Settings& settings, const TcState& tc) {
  std::optional<OscEndpoint> fallback;
  // Resolved at most once, and only when the host or the port is missing, since resolving may read
  // Resolume's preferences.
  auto dest = [&]() -> const OscEndpoint& {
    if (!fallback) fallback = resolume_osc_endpoint(settings, tc.outs);
    return *fallback;
  };
  OscEndpoint out;
  // Host and port fall back separately: a blank host with port 7001 gives the resolved host and
  // port 7001.
  out.host = blank(t.host) ? dest().host : std::string(trim_unicode(t.host));
  out.port = t.port != 0 ? t.port : dest().port;
  return out;
}

// A step address is a button whatever ptype says; the lookup by address decides only when ptype is
// empty.
bool is_button_address(const Target& t, const std::string& address) {
  if (is_step_address(address)) return true;
  if (!t.ptype.empty()) return t.ptype == "event";
  return lookup_param_kind(address) == ParamKind::Event;
}

std::vector<OscMessage> learned_messages(const Target& t, const Settings& settings, const TcState& tc,
                                         bool release) {
  std::vector<OscMessage> out;
  std::optional<OscEndpoint> dest;
  for (const TargetMsg& m : t.msgs) {
    if (!is_absolute_address(m.address)) continue;
    std::vector<OscArg> args;
    if (!release) {
      args = learned_press_args(m);
    } else if (auto up = learned_release_args(m)) {
      args = std::move(*up);
    } else {
      // This message has no release, so it is left out while the others still go.
      continue;
    }
    // Resolved at the first message that goes out and shared by the rest, so a release with
    // nothing to send looks up no endpoint.
    if (!dest) dest = target_destination(t, settings, tc);
    out.push_back(OscMessage{dest->host, m.address, std::move(args), dest->port});
  }
  return out;
}

// A press without args sends int 1. A release sends upArgs, else int 0 for a button, else nothing,
// so letting go of a range does not overwrite its value.
std::vector<OscMessage> address_message(const Target& t, const Settings& settings, const TcState& tc, bool release) {
  if (!is_absolute_address(t.address)) return {};
  const std::string& address = *t.address;
  std::vector<OscArg> args;
  if (!release) {
    args = t.args.empty() ? press_default() : t.args;
  } else if (!t.upArgs.empty()) {
    args = t.upArgs;
  } else if (is_button_address(t, address)) {
    args = default_int_arg();
  } else {
    return {};
  }
  OscEndpoint dest = target_destination(t, settings, tc);
  return {OscMessage{dest.host, address, std::move(args), dest.port}};
}

std::vector<OscMessage> cue_messages(const Target& t, const Settings& settings, const TcState& tc, bool release) {
  if (!t.cueId) return {};
  const TcCue* cue = nullptr;
  for (const TcCue& c : tc.cues) {
    // If ids repeat, the first cue wins.
    if (c.id == *t.cueId) {
      cue = &c;
      break;
    }
  }
  if (!cue) return {};
  const std::optional<TcMsg>& msg = release ? cue->up : cue->down;
  if (!msg || msg->address.empty()) return {};
  std::vector<OscArg> args;
  for (const json::Value& v : msg->args) {
    auto a = read_osc_arg_value(v);
    // An unreadable argument is dropped, and those after it move up one place.
    if (a) args.push_back(std::move(*a));
  }
  std::vector<OscMessage> out;
  if (msg->targets.empty()) {
    OscEndpoint dest = resolume_osc_endpoint(settings, tc.outs);
    out.push_back(OscMessage{dest.host, msg->address, std::move(args), dest.port});
    return out;
  }
  // args is copied for each target; only the single message above may move it.
  for (const TcOut& o : msg->targets) out.push_back(OscMessage{o.host, msg->address, args, o.port});
  return out;
}

// A remote host returns before the preferences are read, as they describe this computer only. The
// environment variable counts once it is set, even to an empty value. A stored port of 0 is
// treated as absent.
std::uint16_t prefs_port(std::string_view host, std::uint16_t configured, bool web) {
  if (!is_local_host(host)) return configured;
  if (std::getenv("TAVRIK_NO_RES_PREFS") != nullptr) return configured;
  ResolumePrefs prefs = read_resolume_prefs();
  if (web) {
    if (prefs.web && prefs.web->port != 0) return prefs.web->port;
  } else {
    if (prefs.oscIn && prefs.oscIn->port != 0) return prefs.oscIn->port;
  }
  return configured;
}

}  // namespace

bool is_local_host(std::string_view host) {
  std::string_view h = trim_unicode(host);
  if (h.empty()) return true;
  return ascii_iequal(h, "::1") || ascii_iequal(h, "127.0.0.1") || ascii_iequal(h, "localhost");
}

std::vector<OscArg> default_int_arg() { return {OscArg{"int", json::Value(0)}}; }

std::vector<OscArg> learned_press_args(const TargetMsg& m) { return m.args.empty() ? press_default() : m.args; }

// nullopt means no release at all, and learned_messages then skips the message. The message's own
// upArgs come before the int 0 of a step, clip or event.
std::optional<std::vector<OscArg>> learned_release_args(const TargetMsg& m) {
  if (!m.upArgs.empty()) return m.upArgs;
  if (is_step_address(m.address) || m.kind == "clip" || m.kind == "event") return default_int_arg();
  return std::nullopt;
}

bool is_range_msg(const TargetMsg& m) {
  return m.kind == "range" || (m.kind.empty() && lookup_param_kind(m.address) == ParamKind::Range);
}

OscEndpoint resolume_osc_endpoint(const Settings& settings, const std::vector<TcOut>& outs) {
  const std::string& configured = settings.resolume.host;
  if (settings.resolume.oscFromTc && !outs.empty()) {
    std::string_view want = trim_unicode(configured);
    const TcOut* pick = nullptr;
    for (const TcOut& o : outs) {
      // All local names match each other: "localhost" in the settings finds an output at
      // 127.0.0.1.
      if (ascii_iequal(trim_unicode(o.host), want) || (is_local_host(o.host) && is_local_host(configured))) {
        pick = &o;
        break;
      }
    }
    if (!pick) pick = &outs.front();
    // Only the picked output is tried; if it lacks a host or port, the configured endpoint is
    // used.
    if (pick->port != 0 && !blank(pick->host))
      return OscEndpoint{std::string(trim_unicode(pick->host)), resolume_osc_port(pick->host, pick->port)};
  }
  return OscEndpoint{std::string(trim_unicode(configured)), resolume_osc_port(configured, settings.resolume.oscPort)};
}

std::uint16_t resolume_osc_port(std::string_view host, std::uint16_t configured) {
  return prefs_port(host, configured, false);
}

std::uint16_t resolume_web_port(std::string_view host, std::uint16_t configured) {
  return prefs_port(host, configured, true);
}

std::vector<OscMessage> target_osc_messages(const Target& target, const Settings& settings, const TcState& tc,
                                            bool release) {
  if (target.kind == "res" || target.kind == "osc") {
    if (!target.msgs.empty()) return learned_messages(target, settings, tc, release);
    return address_message(target, settings, tc, release);
  }
  if (target.kind == "tc") return cue_messages(target, settings, tc, release);
  return {};
}

ParamKind resolume_param_kind(const Target& target, const CompositionModel* comp) {
  static constexpr std::pair<std::string_view, ParamKind> kKinds[] = {
      {"event", ParamKind::Event}, {"bool", ParamKind::Bool},   {"range", ParamKind::Range},
      {"choice", ParamKind::Choice}, {"color", ParamKind::Color}, {"text", ParamKind::Text},
      {"state", ParamKind::State}};
  for (const auto& [name, kind] : kKinds)
    if (target.ptype == name) return kind;
  // Reached when ptype is empty or none of the names above.
  if (is_absolute_address(target.address)) return classify_param_kind(*target.address, comp);
  return ParamKind::Unknown;
}

}  // namespace tavrik
