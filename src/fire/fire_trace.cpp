#include "fire/fire_trace.h"

#include <cstdio>
#include <cstdlib>

namespace tavrik {

namespace {

// A phase longer than this is worth a line: a pass normally takes microseconds.
constexpr double kSlowPhaseMs = 2.0;

}  // namespace

Trace::Trace() : on_(std::getenv("TAVRIK_TRACE") != nullptr) {}

void Trace::say(const char* format, ...) const {
  if (!on_) return;
  std::va_list args;
  va_start(args, format);
  std::fputs("[trace] ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
}

void Trace::phase(const char* name, double& phase_start_s, double now_s) const {
  if (!on_) return;
  const double ms = (now_s - phase_start_s) * 1000.0;
  if (ms > kSlowPhaseMs) say("%s %.2f ms", name, ms);
  phase_start_s = now_s;
}

}  // namespace tavrik
