/*
 * Works out what an OSC address controls by matching its lower-cased segments against word tables.
 * The first segment picks a branch, and composition_rules then finds the node (effect, layer,
 * clip, column, deck, group or the composition itself) and hands the remaining segments, the tail,
 * to that node's function. Those functions try their own words first, and those for layers, clips
 * and groups then fall back to the names they share. Results that rest on a word pattern carry the
 * guess flag. apply_catalogue reads that flag at the end to decide whether a catalogue entry may
 * replace or confirm the result, so the rules have to run before it.
 */
#include "resparam/lookup.h"
#include "resparam/step_address.h"

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "resparam/catalogue.h"
#include "text/digits.h"
#include "text/trim.h"
#include "text/unicode_case.h"

namespace tavrik {

namespace {

using Segs = std::vector<std::string_view>;
using Tail = std::span<const std::string_view>;

// The base of each result here. Limits, unit and options stay at their defaults, so range_param or
// apply_catalogue adds them where they apply.
ParamInfo of_kind(ParamKind k, bool guess = false) {
  ParamInfo p;
  p.ptype = k;
  p.guess = guess;
  return p;
}
ParamInfo range_param(double lo, double hi, std::string_view unit = {}, bool guess = false) {
  ParamInfo p = of_kind(ParamKind::Range, guess);
  p.min = lo;
  p.max = hi;
  p.unit = unit;
  return p;
}
// Doubles as the fallback for addresses that no rule covers. It is not marked as a guess, but
// apply_catalogue still replaces it when the catalogue has a different known kind.
const ParamInfo kUnknown = of_kind(ParamKind::Unknown);

bool is_any(std::string_view s, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (s == w) return true;
  return false;
}

// Joined with "/", for the two- to five-segment name tables.
std::string joined(Tail t) {
  std::string out;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (i) out += '/';
    out += t[i];
  }
  return out;
}

// Takes the segment that follows "behaviour". Because it always gives a result, an unlisted word
// becomes a guessed 0 to 1 range and ends the search for a better rule.
ParamInfo behaviour_param(std::string_view x) {
  if (x == "speed") return range_param(0, 10, "×");
  if (x == "duration") return range_param(0, 3600, "s");
  if (is_any(x, {"playmode", "syncmode", "playmodeaway", "playdirection"})) return of_kind(ParamKind::Choice);
  if (is_any(x, {"dividetwo", "multiplytwo"})) return of_kind(ParamKind::Event);
  return range_param(0, 1, {}, true);
}

// A "behaviour" segment before the last one hands the next segment to behaviour_param.
std::optional<ParamInfo> behaviour_in(Tail t) {
  for (std::size_t j = 0; j + 1 < t.size(); ++j)
    if (t[j] == "behaviour") return behaviour_param(t[j + 1]);
  return std::nullopt;
}

// Returns nothing for a word that is not a transform field, so that each caller can choose its own
// fallback: a guessed 0 to 1 range for the crossfader and screenlayertransform, the word lists of
// effect_by_word for a plain transform.
std::optional<ParamInfo> transform_field_param(std::string_view x) {
  if (is_any(x, {"scale", "scalew", "scaleh", "scalex", "scaley"})) return range_param(0, 1000, "%");
  if (is_any(x, {"positionx", "positiony", "positionz"})) return range_param(-16384, 16384, "px");
  if (is_any(x, {"anchorx", "anchory", "anchorz"})) return range_param(-8192, 8192, "px");
  if (is_any(x, {"rotation", "rotationx", "rotationy", "rotationz"})) return range_param(-180, 180, "°");
  if (x == "opacity") return range_param(0, 1);
  if (x == "bypassed") return of_kind(ParamKind::Bool);
  return std::nullopt;
}

// The names shared by layers, clips, groups and the composition root. The tail starts after the
// node, so "/composition/layers/1/video/opacity" arrives here as "video", "opacity". An empty
// tail, as for "/composition/layers/1", matches nothing.
std::optional<ParamInfo> common_tail_param(Tail t) {
  const std::size_t m = t.size();
  if (m == 2 && t[0] == "dashboard" && t[1].starts_with("link")) return range_param(0, 1);
  // Checked before the length limit below, because a behaviour segment can sit at any depth.
  // "video/mixer/opacity/behaviour/speed" has five segments and still gives 0 to 10.
  if (auto b = behaviour_in(t)) return b;
  if (m == 1) {
    if (t[0] == "name") return of_kind(ParamKind::Text);
    if (is_any(t[0], {"solo", "bypassed", "selected"})) return of_kind(ParamKind::Bool);
    if (t[0] == "speed") return range_param(0, 10, "×");
    if (is_any(t[0], {"master", "opacity"})) return range_param(0, 1);
    return std::nullopt;
  }
  // The names below have two to four segments, so other lengths leave before a string is built. A
  // longer name added to the list also needs this limit raised.
  if (m < 2 || m > 4) return std::nullopt;
  const std::string j = joined(t);
  if (j == "video/opacity") return range_param(0, 1);
  if (j == "video/width" || j == "video/height") return range_param(0, 16384, "px");
  if (j == "transition/blendmode" || j == "mixer/blendmode") return of_kind(ParamKind::Choice);
  if (j == "audio/volume") return range_param(-192, 0, "dB");
  if (j == "audio/pan") return range_param(-1, 1);
  if (j == "video/mixer/blendmode") return of_kind(ParamKind::Choice);
  if (j == "video/resize/width" || j == "video/resize/height") return range_param(0, 16384, "px");
  if (j == "video/transition/mixer/blendmode") return of_kind(ParamKind::Choice);
  return std::nullopt;
}

ParamInfo common_or_unknown(Tail t) { return common_tail_param(t).value_or(kUnknown); }

// Words that mean something special on a layer come first. What is left goes to the shared names,
// so a layer's "opacity" or "name" is resolved there and needs no entry here.
ParamInfo layer_tail_param(Tail t) {
  if (t.size() == 1) {
    const std::string_view w = t[0];
    if (is_any(w, {"clear", "select", "connectnextclip", "connectprevclip"})) return of_kind(ParamKind::Event);
    if (is_any(w, {"maskmode", "playmode", "autopilot", "direction", "crossfadergroup", "connectspecificclip"}))
      return of_kind(ParamKind::Choice);
    if (is_any(w, {"faderstart", "smpte1quickselect", "smpte2quickselect", "ignorecolumntrigger",
                   "triggerfirstcliponload"}))
      return of_kind(ParamKind::Bool);
    if (w == "position") return range_param(0, 1);
  } else if (t.size() == 2) {
    const std::string j = joined(t);
    if (j == "autopilot/target" || j == "video/autosize") return of_kind(ParamKind::Choice);
    if (j == "transition/duration") return range_param(0, 10, "s");
  }
  return common_or_unknown(t);
}

// Serves numbered clips and "selectedclip" alike, since both callers cut the address down to what
// follows the clip. The tables are chosen by the number of segments, and a tail that finds no
// match in its table still gets a try at the shared names.
ParamInfo clip_tail_param(Tail t) {
  const std::size_t m = t.size();
  if (m == 1) {
    const std::string_view w = t[0];
    if (is_any(w, {"select", "connect"})) return of_kind(ParamKind::Event);
    if (is_any(w, {"beatsnap", "autopilot", "cliptarget", "transporttype", "cliptriggerstyle"}))
      return of_kind(ParamKind::Choice);
    // "connect" is the action that fires the clip, while "connected" only reports its state, so
    // the two spellings must keep different kinds.
    if (w == "connected") return of_kind(ParamKind::State);
    if (is_any(w, {"faderstart", "ignorecolumntrigger"})) return of_kind(ParamKind::Bool);
  } else if (m == 2) {
    const std::string j = joined(t);
    if (j == "transport/position") return range_param(0, 1);
    if (t[0] == "video" && is_any(t[1], {"rscale", "gscale", "bscale", "ascale"})) return range_param(0, 1);
    if (j == "video/scaletofit") return of_kind(ParamKind::Bool);
  } else if (m == 3 && t[0] == "transport" && t[1] == "controls") {
    const std::string_view w = t[2];
    if (is_any(w, {"play", "stop", "pause", "restart"})) return of_kind(ParamKind::Event);
    if (w == "loop") return of_kind(ParamKind::Bool);
    if (w == "speed") return range_param(0, 10, "×");
    if (w == "duration") return range_param(0, 3600, "s");
    if (w == "playdirection") return of_kind(ParamKind::Choice);
  } else if (m == 4 && t[0] == "transport") {
    // Only the start of the last segment is compared, so numbered cue points such as "jump1" and
    // "jump2" need no entries of their own.
    if (t[1] == "cuepoints" && t[2] == "jumpparams" && t[3].starts_with("jump")) return of_kind(ParamKind::Event);
    if (t[1] == "cuepoints" && t[2] == "setparams" && t[3].starts_with("set")) return of_kind(ParamKind::Event);
    if (t[1] == "position" && t[2] == "behaviour") return behaviour_param(t[3]);
  }
  return common_or_unknown(t);
}

// Columns of the composition and of a group both end up here. There is no fallback to the shared
// names, so "speed" or "opacity" on a column stays unknown, as does any tail that is not exactly
// one segment.
ParamInfo column_tail_param(Tail t) {
  if (t.size() != 1) return kUnknown;
  if (t[0] == "name") return of_kind(ParamKind::Text);
  if (is_any(t[0], {"connect", "select"})) return of_kind(ParamKind::Event);
  if (t[0] == "selected") return of_kind(ParamKind::Bool);
  if (t[0] == "connected") return of_kind(ParamKind::State);
  return kUnknown;
}

ParamInfo deck_tail_param(Tail t) {
  if (t.size() != 1) return kUnknown;
  if (t[0] == "selected") return of_kind(ParamKind::Bool);
  if (t[0] == "select") return of_kind(ParamKind::Event);
  if (t[0] == "name") return of_kind(ParamKind::Text);
  return kUnknown;
}

// A group shares words such as "clear" and "select" with a layer but steps through columns instead
// of clips, so "connectnextclip" is not an action here and ends as unknown.
ParamInfo group_tail_param(Tail t) {
  if (t.size() == 1) {
    const std::string_view w = t[0];
    if (is_any(w, {"clear", "select", "forwards", "backwards", "disconnectlayers", "connectnextcolumn",
                   "connectprevcolumn"}))
      return of_kind(ParamKind::Event);
    if (is_any(w, {"direction", "crossfadergroup"})) return of_kind(ParamKind::Choice);
    if (w == "ignorecolumntrigger") return of_kind(ParamKind::Bool);
  }
  return common_or_unknown(t);
}

// Lets a numbered effect share the rules of its base name: "transform2" becomes "transform". A
// name made of digits alone becomes empty and matches no effect.
std::string_view without_trailing_digits(std::string_view s) {
  while (!s.empty() && s.back() >= '0' && s.back() <= '9') s.remove_suffix(1);
  return s;
}

// Judges an effect parameter by its last word alone, whatever the effect is. Each result is marked
// as a guess, which lets a catalogue entry of another kind replace it and one of the same kind
// confirm it.
ParamInfo effect_by_word(std::string_view x) {
  if (is_any(x, {"up",      "go",      "tap",   "fire",      "next",    "prev",     "down",     "left",     "boom",
                 "bang",    "reset",   "flash", "burst",     "right",   "shoot",    "spawn",    "random",   "trigger",
                 "restart", "expboom", "explode", "previous", "blurboom", "retrigger", "randomize"}))
    return of_kind(ParamKind::Event, true);
  if (is_any(x, {"mode",       "type",        "axis",         "shape",       "sweep",    "style",     "curve",
                 "source",     "target",      "scaling",      "pattern",     "quality",  "sequence",  "envelope",
                 "showmode",   "firetype",    "playmode",     "syncmode",    "waveform", "direction", "blendmode",
                 "colormode",  "composite",   "spreadtype",   "strobeeffect", "playmodeaway", "playdirection"}))
    return of_kind(ParamKind::Choice, true);
  if (is_any(x, {"on", "flip", "loop", "solo", "mute", "flipx", "flipy", "invert", "mirror", "enable", "active",
                 "enabled", "animate", "oddeven", "inverted", "flipdirection", "swapdirections"}))
    return of_kind(ParamKind::Bool, true);
  if (is_any(x, {"hue", "rotation", "huerotate", "rotationx", "rotationy", "rotationz"}))
    return range_param(-180, 180, "°", true);
  // An effect word from none of the lists is taken for a slider from 0 to 1, so this function
  // never gives unknown.
  return range_param(0, 1, {}, true);
}

// `effect` is the segment after "effects" and `r` is what follows it. For
// "/composition/layers/1/video/effects/transform2/scalex" that is "transform2" and one segment,
// "scalex", which gives 0 to 1000 %. The order matters: behaviour, then the names common to
// effects, then rules for a particular effect, and the word lists last.
ParamInfo effect_param(std::string_view effect, Tail r) {
  const std::size_t m = r.size();
  if (m == 0) return kUnknown;
  // Has to come before the look at the last word: for "amount/behaviour/speed" the word lists
  // would only guess 0 to 1, while the behaviour rule gives 0 to 10.
  if (auto b = behaviour_in(r)) return *b;
  if (m == 1) {
    if (r[0] == "bypassed") return of_kind(ParamKind::Bool);
    if (r[0] == "blendmode") return of_kind(ParamKind::Choice);
    if (r[0] == "opacity") return range_param(0, 1);
  }
  if (m == 2 && r[0] == "mixer") {
    if (r[1] == "opacity") return range_param(0, 1);
    if (r[1] == "blendmode") return of_kind(ParamKind::Choice);
  }
  const std::string_view x = r[m - 1];
  // "colors" is in no word list, so without this line it would be guessed as a 0 to 1 range.
  if (m >= 2 && r[m - 2] == "palette" && x == "colors") return of_kind(ParamKind::Choice);
  const std::string_view base = without_trailing_digits(effect);
  if (base == "screenlayertransform") {
    // This effect counts scale as a factor up to 10, so the test must stand before
    // transform_field_param, which would answer 0 to 1000 %.
    if (x == "scale") return range_param(0, 10, "×");
    return transform_field_param(x).value_or(range_param(0, 1, {}, true));
  }
  if (base == "transform")
    if (auto f = transform_field_param(x)) return *f;
  return effect_by_word(x);
}

// Here the size counts the whole address, "composition" included, so n == 2 means one word after
// the root. Returning nothing is different from unknown: it lets composition_rules go on to the
// shared names, which is how "/composition/video/opacity" gets its range.
std::optional<ParamInfo> composition_names(const Segs& s) {
  const std::size_t n = s.size();
  if (n == 2) {
    const std::string_view w = s[1];
    if (is_any(w, {"connectnextcolumn", "connectprevcolumn", "disconnectall", "selectnextdeck", "selectprevdeck"}))
      return of_kind(ParamKind::Event);
    if (w == "name") return of_kind(ParamKind::Text);
    if (w == "speed") return range_param(0, 10, "×");
    if (is_any(w, {"master", "opacity"})) return range_param(0, 1);
    if (w == "bypassed") return of_kind(ParamKind::Bool);
    if (is_any(w, {"direction", "selectspecificdeck", "connectspecificcolumn"})) return of_kind(ParamKind::Choice);
    // Marked as a guess so that a catalogue entry can still settle it, as for the unlisted
    // tempocontroller words below.
    if (w == "tempocontroller") return of_kind(ParamKind::Event, true);
    return std::nullopt;
  }
  if (n == 3) {
    const std::string_view a = s[1], b = s[2];
    if (a == "recorder" && b == "record") return of_kind(ParamKind::Bool);
    if (a == "crossfader") {
      if (b == "phase") return range_param(-1, 1);
      if (is_any(b, {"curve", "behaviour"})) return of_kind(ParamKind::Choice);
      if (is_any(b, {"sidea", "sideb"})) return of_kind(ParamKind::Event);
    }
    if (a == "tempocontroller") {
      if (b == "tempo") return range_param(20, 500, "BPM");
      if (is_any(b, {"pause", "metronome"})) return of_kind(ParamKind::Bool);
      if (is_any(b, {"resync", "tempotap", "tempoinc", "tempodec", "tempopush", "tempopull", "tempodividetwo",
                     "tempomultiplytwo"}))
        return of_kind(ParamKind::Event);
      return of_kind(ParamKind::Event, true);
    }
    return std::nullopt;
  }
  if (n == 4 && s[1] == "crossfader") {
    if (s[2] == "transform") return transform_field_param(s[3]).value_or(range_param(0, 1, {}, true));
    if (s[2] == "mixer" && s[3] == "blendmode") return of_kind(ParamKind::Choice);
    return std::nullopt;
  }
  if (n == 5 && s[1] == "crossfader" && s[2] == "video" && s[3] == "mixer" && s[4] == "blendmode")
    return of_kind(ParamKind::Choice);
  return std::nullopt;
}

// Needs at least two segments, because s[1] is read without a check; by_rules makes sure of that.
// Effects are looked for first, since they can hang below any node, then numbered nodes, then the
// selected ones, and finally names directly under the composition.
ParamInfo composition_rules(const Segs& s) {
  const std::size_t n = s.size();
  const Tail all(s);
  // Only the first "effects" segment is considered.
  for (std::size_t i = 1; i < n; ++i) {
    if (s[i] != "effects") continue;
    // An effect list counts only directly below "video" or "audio" and with an effect name after
    // it. The check on i + 1 also keeps the subspan in range: with nothing after the name it is
    // empty, and effect_param answers unknown.
    if (i >= 2 && (s[i - 1] == "video" || s[i - 1] == "audio") && i + 1 < n)
      return effect_param(s[i + 1], all.subspan(i + 2));
    break;
  }
  // A node rule needs a numeric position after the node name. The clip or column inside needs one
  // too: "/composition/layers/2/clips/3/connect" drops five segments and passes on "connect",
  // while "/composition/layers/2/clips" stays a layer tail and ends as unknown.
  if (n >= 3 && all_digits(s[2])) {
    const std::string_view node = s[1];
    if (node == "layers") {
      if (n >= 5 && s[3] == "clips" && all_digits(s[4])) return clip_tail_param(all.subspan(5));
      return layer_tail_param(all.subspan(3));
    }
    if (node == "groups") {
      if (n >= 5 && s[3] == "columns" && all_digits(s[4])) return column_tail_param(all.subspan(5));
      return group_tail_param(all.subspan(3));
    }
    if (node == "columns") return column_tail_param(all.subspan(3));
    if (node == "decks") return deck_tail_param(all.subspan(3));
  }
  const std::string_view node = s[1];
  // The selected nodes carry no number, so just two segments are dropped and the same tail
  // functions serve them.
  if (node == "selectedlayer") return layer_tail_param(all.subspan(2));
  if (node == "selectedclip") return clip_tail_param(all.subspan(2));
  if (node == "selectedcolumn") return column_tail_param(all.subspan(2));
  if (node == "selecteddeck") return deck_tail_param(all.subspan(2));
  if (node == "selectedgroup") return group_tail_param(all.subspan(2));
  if (auto named = composition_names(s)) return *named;
  return common_or_unknown(all.subspan(1));
}

ParamInfo by_rules(const Segs& s) {
  if (s.empty()) return kUnknown;
  const std::string_view top = s[0];
  if (top == "audiodevicemanager" || top == "smptecontroller") return range_param(0, 1);
  // The third flag is the guess: a three-segment "application/ui/clipsscroll..." address is taken
  // as certain, and the rest of the application branch as guessed.
  if (top == "application")
    return range_param(0, 1, {}, !(s.size() == 3 && s[1] == "ui" && s[2].starts_with("clipsscroll")));
  if (top == "composition" && s.size() >= 2) return composition_rules(s);
  return kUnknown;
}

// Resolume's own shortcut presets know the kind better than a guess.
void apply_catalogue(ParamInfo& r, const std::string& address) {
  const std::optional<CatalogueEntry> rec = find_in_catalogue(address);
  if (!rec || rec->kind == ParamKind::Unknown) return;
  // When a rule was certain and the catalogue agrees on the kind, the rule's result stays whole,
  // because its limits and unit say more than the catalogue entry used here.
  if (!r.guess && r.ptype == rec->kind) return;
  // The catalogue confirms that it is a range but brings no limits of its own, so guessed ones are
  // kept. A guessed rotation stays at -180 to 180 ° and merely loses its guess flag.
  if (rec->kind == ParamKind::Range && r.ptype == ParamKind::Range) {
    r.guess = false;
    if (!r.min || !r.max) {
      r.min = 0.0;
      r.max = 1.0;
    }
    return;
  }
  // Starts afresh, so limits and unit of the rejected kind do not linger. This also clears the
  // address field, which is why the caller sets it afterwards.
  r = of_kind(rec->kind);
  if (rec->kind == ParamKind::Choice)
    for (std::int32_t i = 1; i <= rec->choices; ++i) r.options.push_back(std::to_string(i));
  if (rec->kind == ParamKind::Range) {
    r.min = 0.0;
    r.max = 1.0;
  }
}

}  // namespace

ParamInfo lookup_param_by_address(std::string_view address) {
  // Normalising comes first because the word tables are lower case and compared exactly. The
  // catalogue is asked with the same text. The string also has to outlive the rules, which work on
  // views of its segments.
  const std::string normalised = unicode_lower(trim_unicode(address));
  ParamInfo r = by_rules(address_pieces(normalised));
  apply_catalogue(r, normalised);
  r.address = normalised;
  return r;
}

}  // namespace tavrik
