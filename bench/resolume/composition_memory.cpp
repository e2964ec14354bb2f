// What a parsed composition of a few MB costs in memory, as multiples of its
// text: the document while it is read, the model with its parameter index,
// and the process's resident memory at its peak and once the probe has let go
// of the text and the document. Measured in a child process, so that the
// parent's heap and peak do not blur the figures.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "json/json.h"
#include "peers/fake_resolume.h"
#include "resparam/composition.h"

namespace {

using namespace tavrik;

// 40 layers of 100 clips, two effects on each layer, 100 columns: about 3.6 MB.
const std::string& large_text() {
  static const std::string text = [] {
    test::FakeComposition c;
    c.layers = 40;
    c.clips = 100;
    c.columns = 100;
    c.effects_per_layer = 2;
    return json::to_text(test::resolume_composition(c));
  }();
  return text;
}

double heap_bytes() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd);
}

double resident_bytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// VmHWM, the resident peak since the last reset of it.
double peak_resident_bytes() {
  double kb = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "VmHWM: %lf kB", &kb) == 1) break;
    std::fclose(f);
  }
  return kb * 1024.0;
}

// Starts the peak again from what is resident now.
void reset_peak() {
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

struct Cost {
  double document = 0;  // heap of the document
  double model = 0;     // heap of the model, the document gone
  double peak = 0;      // resident growth at its peak, the text included
  double held = 0;      // resident growth once only the model is left
};

// The probe's steps: the text arrives, is read and dropped, the document is
// read into the model and dropped, and the allocator returns what is free.
Cost measure_in_child(const std::string& text) {
  malloc_trim(0);  // what the parent left free is not the child's cost
  reset_peak();
  const double rss0 = resident_bytes();
  const double heap0 = heap_bytes();
  Cost c;
  CompositionModel m;
  {
    std::string body = text;
    const json::Result<json::Value> doc = json::parse(body);
    c.document = heap_bytes() - heap0 - static_cast<double>(body.capacity());
    std::string().swap(body);
    m = parse_composition(*doc);
  }
  malloc_trim(0);
  c.model = heap_bytes() - heap0;
  c.held = resident_bytes() - rss0;
  c.peak = peak_resident_bytes() - rss0;
  benchmark::DoNotOptimize(m.nParams);
  return c;
}

bool cost_of(const std::string& text, Cost& out) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const Cost c = measure_in_child(text);
    const bool sent = write(fds[1], &c, sizeof c) == static_cast<ssize_t>(sizeof c);
    _exit(sent ? 0 : 1);
  }
  close(fds[1]);
  const bool got = read(fds[0], &out, sizeof out) == static_cast<ssize_t>(sizeof out);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_CompositionMemory(benchmark::State& state) {
  const std::string& text = large_text();
  Cost c;
  for (auto _ : state)
    if (!cost_of(text, c)) state.SkipWithError("the measuring child failed");
  const double n = static_cast<double>(text.size());
  state.counters["body_MB"] = n / 1e6;
  state.counters["document_x"] = c.document / n;
  state.counters["model_x"] = c.model / n;
  state.counters["peak_rss_x"] = c.peak / n;
  state.counters["held_rss_x"] = c.held / n;
}
BENCHMARK(BM_CompositionMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
