#pragma once
// Values handed to the page that are not stored records. The records of the
// Resolume reader and recogniser are declared here only as far as the page's
// forms need them; their owners fill them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/json.h"
#include "model/osc_arg.h"
#include "model/param_map.h"

namespace tavrik {

// One computed press of a pad; `ti` is the spread key the pad's spread mode
// picks the target from.
struct PressPoint {
  double t = 0.0;
  float s = 0.0f;
  bool manual = false;
  std::uint32_t ti = 0;
  friend bool operator==(const PressPoint&, const PressPoint&) = default;
};

// Where an analysis or stem-separation job stands. Stems go none, queued,
// working, then ready or error; an analysis goes analyzing, then ready or error.
enum class JobState : std::uint8_t { None, Queued, Working, Analyzing, Ready, Error };

// State, progress and error of an analysis or stem-separation job.
struct JobStatus {
  JobState state = JobState::None;
  float progress = 0.0f;
  std::string error;
  friend bool operator==(const JobStatus&, const JobStatus&) = default;
};

struct EffectEntry {
  std::string name;
  std::string osc;
  std::optional<std::int64_t> id;
  std::optional<std::int64_t> bypassId;
  bool bypassed = false;
};

struct CompositionClip {
  std::uint32_t index = 0;
  std::optional<std::int64_t> id;
  std::string name;
  bool empty = false;
  bool connected = false;
  bool piano = false;
  bool toggle = false;
};

struct CompositionColumn {
  std::uint32_t index = 0;
  std::optional<std::int64_t> id;
  std::string name;
  bool connected = false;
};

struct CompositionLayer {
  std::uint32_t index = 0;
  std::optional<std::int64_t> id;
  std::string name;
  std::vector<CompositionClip> clips;
  std::vector<EffectEntry> effects;
  bool bypassed = false;
};

struct CompositionGroup {
  std::uint32_t index = 0;
  std::string name;
  std::vector<std::uint32_t> layers;
  std::uint32_t columns = 0;
  std::vector<EffectEntry> effects;
};

struct CompositionModel {
  std::string name;
  std::vector<CompositionLayer> layers;
  std::vector<CompositionColumn> columns;
  std::vector<CompositionGroup> groups;
  std::vector<EffectEntry> effects;
  std::optional<double> tempo;
  std::optional<std::array<double, 2>> tempoRange;
  std::uint64_t nParams = 0;
  // Every parameter and action of the composition by OSC address; never written.
  ParamMap params;
};

// What the recogniser found for one OSC address; `kind` is "trigger", "piano" or "float".
struct OscRecognition {
  bool ok = false;
  ParamInfo param;
  std::string kind;
  std::vector<OscArg> args;
  std::vector<OscArg> upArgs;
  std::string name;
  std::string warn;
  std::vector<std::string> have;
};

struct PrefsOscIn {
  bool on = false;
  std::uint16_t port = 0;
};
struct PrefsOscOut {
  bool on = false;
  std::string host;
  std::uint16_t port = 0;
};
struct PrefsWeb {
  bool on = false;
  std::uint16_t port = 0;
};

// What Resolume's own preference files say.
struct ResolumePrefs {
  std::string app;
  std::string version;
  std::optional<PrefsOscIn> oscIn;
  std::optional<PrefsOscOut> oscOut;
  std::optional<PrefsWeb> web;
};

// One inner array per pad, in pad order.
json::Value press_points_to_value(const std::vector<std::vector<PressPoint>>& per_pad);
json::Value job_status_to_value(const JobStatus& s);
// The state's text on the wire: "none", "queued", "working", "analyzing", "ready", "error".
std::string_view job_state_name(JobState s);
// Null when there is no composition.
json::Value composition_model_to_value(const std::optional<CompositionModel>& comp);
// Sets the member "effects" of an object value.
void composition_effect_to_value(json::Object& obj, const std::vector<EffectEntry>& effects);
std::string_view param_kind_name(ParamKind k);
json::Value param_info_to_value(const OscRecognition& r);
json::Value resolume_prefs_json(const ResolumePrefs& p);
json::Value strings_to_value(const std::vector<std::string>& list);
json::Value text_to_value(std::string_view text);

}  // namespace tavrik
