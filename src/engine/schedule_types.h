#pragma once
// The published firing schedule: an immutable list of timed presses. Built by
// the schedule rebuild, read by the firing thread and the status snapshot.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/press.h"

namespace tavrik {

struct ScheduleEntry {
  std::string song;
  std::shared_ptr<const ScheduledPress> scheduled;
  double frame = 0.0;
  double tSong = 0.0;
  bool tempoSync = false;
};

struct ScheduleSnapshot {
  std::vector<ScheduleEntry> entries;
  std::optional<std::string> folder;
  double fps = 0.0;
  bool preview = false;
};

}  // namespace tavrik
