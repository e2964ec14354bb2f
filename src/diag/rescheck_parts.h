#pragma once
// The pieces of the Resolume check that its driver and worker threads share:
// the HTTP reads, the shared context, OSC taps, the composition snapshots,
// and the press and read-back of one control.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/press.h"
#include "json/result.h"
#include "model/settings.h"
#include "model/tc_state.h"
#include "rescheck/controls.h"
#include "rescheck/judge.h"
#include "rescheck/values.h"

namespace tavrik {
class EngineState;
}

namespace tavrik::diag {

// One read may take this much of a body; a larger one is cut there.
inline constexpr std::size_t kMaxCheckBodyBytes = 64u << 20;
inline constexpr int kCheckConnectTimeoutMs = 800;

// Time limits of one read: the longest silence, and the whole answer. A
// Resolume on this machine or the local network answers a parameter in
// milliseconds, so a read that stalls longer is given up soon rather than
// holding each press of a button for seconds. The composition is large and
// Resolume takes a moment to write it, so its read is given more time.
struct CheckReadLimits {
  int quiet_ms;
  int whole_ms;
};
inline constexpr CheckReadLimits kCheckSmallRead{1'500, 3'000};
inline constexpr CheckReadLimits kCheckCompositionRead{3'000, 10'000};

// One fetch of the whole composition serves every thread that asked for it
// while the fetch before it was on its way: each caller gets an answer
// fetched after its call, and at most two compositions are held at a time
// however many workers read.
struct CompositionRounds {
  std::mutex rounds_mutex;
  std::condition_variable fetched_cv;
  bool fetching = false;
  std::uint64_t started = 0;   // fetches begun
  std::uint64_t finished = 0;  // the number of the last fetch that ended
  json::Result<rescheck::SharedParamNodes> last = json::Result<rescheck::SharedParamNodes>::failure("");
};

// Resolume's HTTP interface as every thread of the check reads it.
struct CheckHttp {
  std::string host;  // trimmed
  std::uint16_t port = 0;
  // Resolume answers parameter reads by id; cleared for good at the first
  // answer that shows it does not.
  std::atomic<bool> by_id{true};
  mutable CompositionRounds rounds;
  std::string base_url() const { return "http://" + host + ":" + std::to_string(port); }
};

json::Result<json::Value> resolume_http_get(const CheckHttp& http, const std::string& path,
                                             CheckReadLimits limits = kCheckSmallRead);
// The whole composition within the program's bounds on its size, its JSON
// values and its parameters (resolume/composition_read.h).
json::Result<json::Value> resolume_composition_get(const CheckHttp& http);
// The parameter's node as Resolume reports it now, or nothing.
std::optional<json::Value> parse_resolume_params(CheckHttp& http, std::uint64_t id);
// An index of every parameter node of the composition, fetched after the
// call; refused beyond the program's count of parameters, or when the copies
// of the nodes would hold more values than a composition may.
json::Result<rescheck::SharedParamNodes> composition_url(const CheckHttp& http);

// Built once by the driver, read by every worker.
struct CheckContext {
  CompositionModel model;
  CheckHttp http;
  std::unique_ptr<EngineState> engine;  // private: press building only
  Settings settings;
  TcState tc;
  std::string host;  // as given
  std::uint32_t hold_ms = 300;
  std::uint16_t osc_port = 0;
  CheckContext();
  ~CheckContext();
};

void sleep_ms(int ms);
void send_check_osc(const std::string& host, std::uint16_t port, const std::string& address, OscArg arg);
// A button press: "int" 1, 40 ms, "int" 0.
void tap_control(const CheckContext& ctx, const std::string& address);

// Layer number -> the connected clip's number, or nothing.
using ConnectedClips = std::map<std::uint64_t, std::optional<std::uint64_t>>;
ConnectedClips connected_clips(const CheckContext& ctx);
// `layer` set: only that layer's entry.
void restore_connected_clips(const CheckContext& ctx, const ConnectedClips& saved, std::optional<std::uint64_t> layer);
using SelectionStates = std::vector<std::pair<std::string, bool>>;
SelectionStates selection_states(const CheckContext& ctx);
// The process-wide selection that restore_selection puts back.
void save_selection(SelectionStates s);
void restore_selection(const CheckContext& ctx);

// What the composition looked like before the run, to put back afterwards.
struct Snapshot {
  ConnectedClips clips;
  std::optional<std::string> deck_select;  // the "/select" of the selected deck
  std::optional<double> tempo;             // 0..1 of its range
};
Snapshot take_snapshot(CheckContext& ctx);
// The deck, the tempo, the connected clips and the selections, in this order.
void restore_composition(CheckContext& ctx, const Snapshot& snap);

// Everything that the press of one control needs besides its context.
std::vector<OscMessage> no_messages();
Target build_check_target(const std::string& address, const CheckContext& ctx);
ScheduledPress build_check_press(const CheckContext& ctx, const Target& target, rescheck::CheckMode mode);
std::optional<double> expected_value(const std::vector<OscMessage>& msgs, const std::string& address);
// Sends the press, holds it (ramping a float press), calls `sample` once
// halfway, and releases. `ramp_sent`, when given, gets the ramp's value sent
// last before the sample.
void press_like_pad(const ScheduledPress& press, const std::function<void()>& sample,
                    std::optional<double>* ramp_sent = nullptr);
void restore_value(const CheckContext& ctx, const rescheck::CheckItem& item, std::optional<double> value);
// A driver item's value now: a bool as 1/0, a clip or column state as
// connected 1 or not 0, anything else as the item's kind values it.
std::optional<double> sample_value(CheckContext& ctx, const rescheck::CheckItem& item);

// The counters and rows that the workers and the driver share.
struct RunShared {
  std::atomic<std::uint64_t> next{0};
  std::atomic<std::uint64_t> done{0};
  std::uint64_t total = 0;
  std::mutex rows_mutex;
  std::vector<rescheck::CheckResult> rows;
  // Counts a finished item, writes the progress line on every tenth, keeps the row.
  void finish(rescheck::CheckResult row);
};

using WorkerQueue = std::vector<std::pair<std::uint64_t, rescheck::CheckItem>>;
WorkerQueue worker_queue(const std::vector<rescheck::CheckItem>& items);
void rescheck_worker(CheckContext& ctx, const WorkerQueue& queue, RunShared& shared);
// One button of the driver: three passes, then its layer's clips (or every
// layer's) and, for a "/select", the selections put back.
void run_driver_item(CheckContext& ctx, std::uint64_t index, const rescheck::CheckItem& item, const Snapshot& snap,
                     RunShared& shared);

// A line to standard error, whole, from any thread.
void write_err_line(const std::string& line);

}  // namespace tavrik::diag
