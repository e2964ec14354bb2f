/*
 * Works out what an OSC address controls and which arguments to send for it on press and on
 * release. classify_osc_address checks and lowers the address, then takes the parameter from the
 * index or else from the address rules. Without an exact entry, walk_path looks for the first part
 * of the path that the index lacks. press_by_kind then picks the arguments from the parameter's
 * kind and current value. The steps share one warning field, so their order decides which problem
 * is reported.
 */
#include "resparam/recognize.h"
#include "resparam/step_address.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "resparam/lookup.h"
#include "text/digits.h"
#include "text/trim.h"
#include "text/unicode_case.h"

namespace tavrik {

namespace {

constexpr double kSpeedExponent = 0.6020599913279624;  // log10 4: speed 1 gives 0.25, speed 10 gives 1

// Refuses ASCII white space, characters that OSC reserves, and non-ASCII white space.
bool has_forbidden_char(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == ' ' || (c >= 9 && c <= 13)) return true;
      if (std::string_view("#*,?[]{}").find(static_cast<char>(c)) != std::string_view::npos) return true;
      ++i;
      continue;
    }
    // The non-ASCII white space: the trim of a one-character view tells.
    std::size_t len = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // The lead byte gives the length and the clamp keeps a sequence cut off at the end inside the
    // text. 0xE3 has 1110 as its top four bits, so three bytes are tested together.
    len = std::min(len, s.size() - i);
    if (trim_unicode(s.substr(i, len)).empty()) return true;
    i += len;
  }
  return false;
}

// Relies on the index being sorted by address: if some address has the prefix, the one at
// lower_bound has it.
bool any_address_starts(const ParamMap& index, std::string_view prefix) {
  const std::size_t i = index.lower_bound(prefix);
  return i < index.size() && index.address_at(i).starts_with(prefix);
}

std::string missing_warning(std::string_view container) {
  if (container == "layers") return "noLayer";
  if (container == "columns") return "noColumn";
  if (container == "groups") return "noGroup";
  if (container == "clips") return "noClip";
  return "noDeck";
}

// Walks the address against the index; sets the warning and `have`.
void walk_path(const std::string& a, const ParamMap& index, OscRecognition& r) {
  const std::vector<std::string_view> p = address_pieces(a);
  if (p.empty() || p[0] != "composition") {
    r.warn = "notComp";
    return;
  }
  std::string cur = "/composition";
  for (std::size_t i = 1; i < p.size();) {
    const std::string_view w = p[i];
    const bool container = w == "layers" || w == "columns" || w == "groups" || w == "clips" || w == "decks";
    if (container && i + 1 < p.size() && all_digits(p[i + 1])) {
      const std::string cand = cur + "/" + std::string(w) + "/" + std::string(p[i + 1]);
      // The closing slash keeps layer 1 from being found through an address of layer 10.
      if (!any_address_starts(index, cand + "/")) {
        r.warn = missing_warning(w);
        return;
      }
      if (w == "clips" && i + 2 < p.size()) {
        const std::size_t at = index.position(cand + "/connect");
        // An index equal to the size means not found, so it is ruled out before empty_at is asked.
        if (at != index.size() && index.empty_at(at) && p[i + 2] == "connect") {
          r.warn = "emptyClip";
          return;
        }
      }
      cur = cand;
      i += 2;
      continue;
    }
    if (w == "effects" && i + 1 < p.size()) {
      const std::string base = cur + "/effects/";
      if (!any_address_starts(index, base + std::string(p[i + 1]) + "/")) {
        r.warn = "noEffect";
        // Collects the effect names that do exist here. A name comes back once for each of its
        // addresses, and unique drops only neighbours, hence the sort.
        r.have = child_names_under(index, base);
        std::sort(r.have.begin(), r.have.end());
        r.have.erase(std::unique(r.have.begin(), r.have.end()), r.have.end());
      }
      // Below an effect that exists nothing more is checked.
      return;
    }
    cur += "/" + std::string(w);
    ++i;
  }
}

// A choice steps to the next option; the release goes back when it can.
void choice_press(const ParamInfo& p, OscRecognition& r) {
  std::int64_t current = 0;
  if (p.value && !std::isnan(*p.value)) {
    const double v = *p.value;
    // Casting a double outside the 64-bit range is undefined, so values from 2^63 up or from -2^63
    // down are clamped instead.
    current = v >= 9.2233720368547758e18 ? std::numeric_limits<std::int64_t>::max()
              : v <= -9.2233720368547758e18 ? std::numeric_limits<std::int64_t>::min()
                                            : static_cast<std::int64_t>(v);
  }
  std::int64_t next = 0;
  if (p.value) {
    const auto n = static_cast<std::int64_t>(p.options.size());
    // With fewer than two options listed, the press flips between 0 and 1.
    if (n <= 1) {
      next = current == 0 ? 1 : 0;
    } else {
      // Wraps around the options: with 3 of them, 2 steps to 0. A current value of -1 leaves
      // remainder -1, is lifted to 2 and then also steps to 0.
      next = current % n;
      if (next < 0) next += n;
      next = (next + 1) % n;
    }
  }
  r.args = {int_arg(next)};
  // Without a known value the press sends 0 and there is nothing to go back to.
  if (p.value && current != next) r.upArgs = {int_arg(current)};
}

void press_by_kind(const std::string& a, OscRecognition& r) {
  const ParamInfo& p = r.param;
  const auto guess = [&] {
    // Fills only an empty warning, so a problem found on the path wins over a mere guess.
    if (r.warn.empty() && p.guess) r.warn = "guess";
  };
  r.kind = "trigger";
  switch (p.ptype) {
    case ParamKind::Event:
      r.args = {int_arg(1)};
      r.upArgs = {int_arg(0)};
      if (p.piano) r.kind = "piano";
      guess();
      break;
    case ParamKind::Bool: {
      // A bypass address counts as on here, so its press sends 0 and its release 1 whatever the
      // stored value is.
      const bool on = param_is_on(p);
      r.args = {int_arg(on ? 0 : 1)};
      r.upArgs = {int_arg(on ? 1 : 0)};
      r.kind = "piano";
      guess();
      // With the bypass already at 0, the press would send the value it has.
      if (r.warn.empty() && is_effect_bypass_address(a) && p.value && *p.value == 0.0) r.warn = "fxOn";
      break;
    }
    case ParamKind::Range: {
      // The press jumps to the farther end and the release returns. A range of 0 to 200 standing
      // at 50 normalizes to 0.25, so it sends 1.0 and then 0.25.
      const double v = normalized_value(p);
      r.args = {float_arg(v >= 0.5 ? 0.0 : 1.0)};
      r.upArgs = {float_arg(v)};
      r.kind = "float";
      guess();
      break;
    }
    case ParamKind::Choice:
      choice_press(p, r);
      guess();
      break;
    case ParamKind::Color:
      r.args = {int_arg(1)};
      if (r.warn.empty()) r.warn = "color";
      break;
    case ParamKind::Text:
      r.args = {OscArg{"string", json::Value("")}};
      if (r.warn.empty()) r.warn = "text";
      break;
    case ParamKind::State:
      r.args = {int_arg(1)};
      // Replaces an earlier warning, unlike the other kinds.
      r.warn = "readOnly";
      break;
    case ParamKind::Unknown:
      r.args = {int_arg(1)};
      if (r.warn.empty()) r.warn = "unknown";
      break;
  }
}

OscRecognition refused(std::string warn) {
  OscRecognition r;
  r.kind = "trigger";
  r.args = {int_arg(1)};
  r.warn = std::move(warn);
  return r;
}

}  // namespace

OscRecognition classify_osc_address(std::string_view address, const CompositionModel* comp) {
  // Both branches have the type of a ParamMap pointer, so this reaches the index overload even
  // when there is no composition.
  return classify_osc_address(address, comp ? &comp->params : nullptr);
}

OscRecognition classify_osc_address(std::string_view address, const ParamMap* index) {
  const std::string_view t = trim_unicode(address);
  if (t.empty() || t == "/" || ascii_iequal(t, "/composition") || ascii_iequal(t, "/composition/"))
    return refused("empty");
  if (t[0] != '/') return refused("slash");
  if (has_forbidden_char(t)) return refused("chars");
  // The index lookup, walk_path and the prefix tests below compare in lower case.
  const std::string a = unicode_lower(t);
  OscRecognition r;
  const bool have_index = index && !index->empty();
  std::optional<ParamInfo> hit = have_index ? index->find(a) : std::nullopt;
  r.param = hit ? std::move(*hit) : lookup_param_by_address(a);
  // param_is_on and is_speed_param read the address from the parameter, so it must be set before
  // press_by_kind runs.
  r.param.address = a;
  if (have_index && !r.param.exact) walk_path(a, *index, r);
  if (r.param.empty)
    r.warn = "emptyClip";
  else if (r.warn.empty() && !a.starts_with("/composition/"))
    r.warn = "notComp";
  r.ok = true;
  r.name = r.param.label.empty() ? friendly_osc_label(a) : r.param.label;
  press_by_kind(a, r);
  return r;
}

std::string friendly_osc_label(std::string_view address) {
  const std::vector<std::string_view> p = address_pieces(address);
  std::string out;
  auto add = [&](const std::string& part) {
    if (!out.empty()) out += " · ";
    out += part;
  };
  for (std::size_t i = 0; i < p.size(); ++i) {
    const std::string_view w = p[i];
    if (w == "composition" || w == "video" || w == "audio" || w == "effect" || w == "effects") continue;
    // A container and its number become one part: "/composition/layers/2/video/opacity" gives "L2
    // · opacity".
    if (i + 1 < p.size() && all_digits(p[i + 1])) {
      const std::string n(p[i + 1]);
      const char* prefix = w == "layers"    ? "L"
                           : w == "columns" ? "Column "
                           : w == "groups"  ? "Group "
                           : w == "clips"   ? "Clip "
                           : w == "decks"   ? "Deck "
                                            : nullptr;
      if (prefix) {
        add(prefix + n);
        ++i;
        continue;
      }
    }
    add(std::string(w));
  }
  return out;
}

double normalized_value(const ParamInfo& p) {
  if (!p.value || !p.min || !p.max || !std::isfinite(*p.value) || !(*p.min < *p.max)) return 0.0;
  const double v = *p.value;
  double x;
  // On the speed curve, 2 gives 0.25 * 2^0.602 = 0.3795. Zero and negative speeds skip pow, which
  // yields NaN for a negative base with a fractional exponent.
  if (is_speed_param(p))
    x = v <= 0 ? 0.0 : std::min(1.0, std::max(0.0, 0.25 * std::pow(v, kSpeedExponent)));
  else
    x = std::min(1.0, std::max(0.0, (v - *p.min) / (*p.max - *p.min)));
  return std::round(x * 10000.0) / 10000.0;
}

bool is_speed_param(const ParamInfo& p) {
  // The curve reaches 1 at exactly 10, so a speed with another range is scaled linearly.
  if (!p.min || *p.min != 0.0 || !p.max || *p.max != 10.0) return false;
  const std::size_t slash = p.address.rfind('/');
  const std::string_view last = slash == std::string::npos ? std::string_view(p.address)
                                                           : std::string_view(p.address).substr(slash + 1);
  return ascii_iequal(last, "speed");
}

bool param_is_on(const ParamInfo& p) {
  if (is_effect_bypass_address(p.address)) return true;
  return p.value && *p.value != 0.0;
}

bool is_effect_bypass_address(std::string_view a) {
  return a.ends_with("/bypassed") && a.find("/effects/") != std::string_view::npos;
}

OscArg int_arg(std::int64_t n) { return OscArg{"int", json::Value(n)}; }

OscArg float_arg(double x) { return OscArg{"float", std::isfinite(x) ? json::Value(x) : json::Value(nullptr)}; }

std::vector<std::string> child_names_under(const ParamMap& index, std::string_view prefix) {
  std::vector<std::string> out;
  // Matching addresses are neighbours in the sorted index, so the first mismatch ends the loop.
  // Repeated names are kept.
  for (std::size_t i = index.lower_bound(prefix); i < index.size() && index.address_at(i).starts_with(prefix); ++i) {
    const std::string_view rest = index.address_at(i).substr(prefix.size());
    out.emplace_back(rest.substr(0, rest.find('/')));
  }
  return out;
}

}  // namespace tavrik
