/*
 * Fires one target on request and reports what was sent. Settings and `tc` are copied once, so
 * press and release are built from the same values. The press goes out on the calling thread, and
 * the hold, any ramp and the release then run on a detached thread, so the answer does not wait
 * for them.
 */
#include "fire/page_press.h"

#include <algorithm>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engine/engine_state.h"
#include "engine/press.h"
#include "engine/target_messages.h"
#include "fire/output.h"
#include "model/file_io.h"

namespace tavrik {
namespace {

json::Value message_value(const OscMessage& m, bool with_args) {
  json::Object o{{"address", m.address}, {"host", m.host}, {"port", m.port}};
  if (with_args) o.set("args", osc_args_to_value(m.args));
  return o;
}

// Sends every message in order; how many went out.
std::uint64_t send_all(const std::vector<OscMessage>& msgs) {
  std::uint64_t sent = 0;
  for (const OscMessage& m : msgs)
    if (send_osc(m)) ++sent;
  return sent;
}

// Lists every message of the press, including those that were not sent; `sent` can therefore be
// lower than the length of the list.
json::Value answer(const std::vector<OscMessage>& msgs, std::uint64_t sent, bool with_args) {
  json::Array osc;
  osc.reserve(msgs.size());
  for (const OscMessage& m : msgs) osc.push_back(message_value(m, with_args));
  return json::Object{{"osc", std::move(osc)}, {"sent", sent}};
}

// `body` must own all its data, because the thread outlives the call that started it. std::thread
// throws when the system cannot create a thread; that is logged here, and the caller still gets
// its answer.
template <class F>
void start_release(F&& body) {
  try {
    std::thread(std::forward<F>(body)).detach();
  } catch (const std::system_error& e) {
    tavrik_log(std::string("test press: no release thread: ") + e.what());
  }
}

}  // namespace

std::uint32_t test_hold_ms(std::optional<std::uint32_t> flash_ms, const Pad* pad) {
  // Without a pad there is no lower limit, so a `flash_ms` of 0 releases at once.
  if (!pad) return flash_ms ? std::min(*flash_ms, kMaxHoldMs) : 60;
  return clamp_hold(flash_ms.value_or(pad->flashMs));
}

json::Value test_target_press(EngineState& engine, const Target& target, std::optional<std::uint32_t> flash_ms,
                              const std::optional<Pad>& pad) {
  const Settings settings = engine.settings.copy();
  const TcState tc = engine.tc.copy();
  // Governs the note-on alone. The release thread gets the key in either case, and send_release
  // skips an empty one.
  const bool note_on = !target.key.empty() && settings.midiOut;

  if (!pad) {
    // The last argument selects the press messages (false) or the release messages (true).
    std::vector<OscMessage> press = target_osc_messages(target, settings, tc, false);
    std::vector<OscMessage> release = flash_ms ? target_osc_messages(target, settings, tc, true)
                                               : build_target_presses_locked(engine, target, settings, tc);
    const std::uint32_t hold = test_hold_ms(flash_ms, nullptr);
    // Sent before the release thread starts, so that even a hold of 0 cannot put the release ahead
    // of the press.
    const std::uint64_t sent = send_all(press);
    if (note_on) send_midi_note(target.key, true, 100);
    start_release([release = std::move(release), key = target.key, hold]() mutable {
      osc_delayed_send_thread(std::move(release), std::move(key), hold);
    });
    return answer(press, sent, false);
  }

  // The requested hold is an input to the builder; the thread below waits for the `holdMs` that
  // comes back.
  ScheduledPress sp = build_presses_for_pad(engine, *pad, target, settings, tc, test_hold_ms(flash_ms, &*pad));
  const std::uint64_t sent = send_all(sp.press);
  if (note_on) send_midi_note(target.key, true, 100);
  // Stays empty when the pad has no ramp. osc_float_ramp_thread then only waits and releases,
  // ignoring `from` and `to`, so one call serves both cases.
  std::optional<std::vector<OscMessage>> ramp_msgs;
  float from = 0.0f, to = 0.0f;
  if (sp.ramp) {
    ramp_msgs = sp.ramp->msgs;
    from = sp.ramp->from;
    to = sp.ramp->to;
  }
  start_release([release = sp.release, key = target.key, ramp_msgs = std::move(ramp_msgs), from, to,
                 hold = sp.holdMs]() mutable {
    osc_float_ramp_thread(std::move(release), std::move(key), std::move(ramp_msgs), from, to, hold);
  });
  return answer(sp.press, sent, true);
}

}  // namespace tavrik
