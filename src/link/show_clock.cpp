/*
 * Keeps a clock as a line, anchor_pos + fps * (time - anchor_time), fitted to samples that arrive
 * with varying delay. A sample that stops the clock, changes its rate, folder or source, or leaves
 * the line starts a new line; the others only adjust the anchor.
 */
#include "link/show_clock.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavrik {
namespace {

constexpr double kWindowSeconds = 2.0;
constexpr double kRateTolerance = 1e-6;
constexpr double kStampJumpFrames = 1.0;
constexpr double kAheadJumpFrames = 1.5;
constexpr double kBehindJumpSeconds = 0.25;

// Whether the sample leaves the line that the clock follows.
bool is_jump(const Clock& c, double now, double pos, double rate, const std::optional<double>& ms) {
  // Two stamps take the delay out: 100 ms apart at 30 fps predicts 3 frames, and more than 1 frame
  // off is a jump.
  if (ms && c.ms) {
    const double predicted = c.pos_frames + (*ms - *c.ms) / 1000.0 * rate;
    return std::abs(pos - predicted) > kStampJumpFrames;
  }
  const double predicted = c.anchor_pos + c.fps * (now - c.anchor_time);
  // Without stamps a late sample looks behind, so that side allows more: 7.5 frames at 30 fps.
  return pos - predicted > kAheadJumpFrames || predicted - pos > kBehindJumpSeconds * rate;
}

}  // namespace

void playhead_follower(Clock& c, double now, double pos, double fps, bool run, std::optional<std::string> folder,
                       std::string src, std::optional<double> ms, double age) {
  const double rate = std::isfinite(fps) && fps > 0.0 ? fps : 30.0;
  if (!std::isfinite(pos)) pos = c.pos_frames;
  if (ms && !std::isfinite(*ms)) ms.reset();
  c.age_s = std::isfinite(age) ? std::max(age, 0.0) : 0.0;

  bool restart = true;
  if (run && c.running && std::abs(rate - c.fps) <= kRateTolerance && folder == c.folder && src == c.src) {
    if (is_jump(c, now, pos, rate, ms)) {
      ++c.jumps;
    } else {
      restart = false;
    }
  }

  // Stored only now, because the checks above need the previous values.
  c.ms = ms;
  c.fps = rate;
  c.running = run;
  c.folder = std::move(folder);
  c.src = std::move(src);
  c.updated_s = now;
  c.pos_frames = pos;

  if (restart) {
    c.anchor_time = now;
    c.anchor_pos = pos;
    c.history.assign(1, {now, pos});
    return;
  }
  // The anchor position this sample alone implies: 30 fps, 1 s after the anchor, position 129
  // gives 99.
  c.history.emplace_back(now, pos - rate * (now - c.anchor_time));
  const double oldest = now - kWindowSeconds;
  std::erase_if(c.history, [&](const std::pair<double, double>& h) { return h.first < oldest; });
  // Delay can only lower that value, so the highest of the last two seconds is the least delayed.
  // The entry just added keeps the history from being empty.
  double best = c.history.front().second;
  for (const auto& h : c.history) best = std::max(best, h.second);
  c.anchor_pos = best;
}

}  // namespace tavrik
