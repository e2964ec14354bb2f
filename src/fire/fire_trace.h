#pragma once
// The firing thread's trace on standard error, on when TAVRIK_TRACE is set at
// start: slow phases of a pass, restarts, chases, presses and ramp steps.
#include <cstdarg>

namespace tavrik {

class Trace {
 public:
  // On when TAVRIK_TRACE is set.
  Trace();
  explicit Trace(bool on) : on_(on) {}

  bool on() const { return on_; }
  // One "[trace] " line of printf-style text, when on.
  void say(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  // Says `name` and its time when the phase that began at `phase_start_s`
  // took longer than a slow phase does, then starts the next phase at `now_s`.
  void phase(const char* name, double& phase_start_s, double now_s) const;

 private:
  bool on_;
};

}  // namespace tavrik
