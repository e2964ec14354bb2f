#pragma once
// Which controls of a composition the Resolume check presses, one of each
// kind unless every one is asked for, and who presses each: the worker
// threads (readable parameters) or the driver (buttons, one after another).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/page_values.h"

namespace tavrik::rescheck {

// Who runs an item, and how it was recognised.
enum class RunClass : std::uint8_t {
  Worker = 0,        // a bool, range or choice with its own id
  ClipConnect = 1,   // composition/layers/L/clips/C/connect
  Button = 2,        // any other watched button, and a layer clear
  ColumnConnect = 3, // a column's connect, in the composition or a group
  Composition = 4,   // a composition-wide button
};

struct CheckItem {
  ParamInfo param;
  bool clipConnect = false;
  std::uint64_t layer = 0;  // L and C of a clip connect, else 0
  std::uint64_t clip = 0;
  std::string address;
  std::optional<std::string> prepAddress;  // a layer clear: the clip connected before each pass
  std::uint64_t readId = 0;                // the parameter read back
  double heldExpect = 1.0;
  double afterExpect = 1.0;
  RunClass runClass = RunClass::Worker;
};

// A button that Resolume shows no result for: pressed once, never judged.
struct SendOnlyItem {
  std::string address;
  ParamInfo param;
};

struct CheckControls {
  std::vector<CheckItem> items;  // final order: a control's index for the run
  std::vector<SendOnlyItem> send_only;
};

// `only` is already lower-cased; empty keeps every candidate.
CheckControls choose_check_controls(const CompositionModel& model, bool all, std::string_view only);

// The text that stands for every control of the same kind as `param`.
std::string kind_key(const ParamInfo& param);

// The connect address of the first clip of `layer` that a press connects and
// that shows the result (not empty, neither piano nor toggle, watched), with
// the id of the parameter that shows it.
std::optional<std::pair<std::string, std::uint64_t>> first_connect_clip(const CompositionModel& model,
                                                                        std::uint64_t layer,
                                                                        const std::vector<CompositionClip>& clips);

}  // namespace tavrik::rescheck
