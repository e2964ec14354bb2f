/*
 * Carries press reports and fired-press records away from the code that produces them.
 * send_fire_side_item queues an item on the channel that start_fire_side publishes, and the thread
 * there passes it to send_press_report, which sends a link datagram or appends to the engine's
 * fired list. While no channel is published, the item is handled directly on the caller's thread.
 */
#include "fire/fire_side.h"


#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "engine/midi_keys.h"
#include "engine/slots.h"
#include "host/threads.h"
#include "json/write.h"
#include "link/link_socket.h"

namespace tavrik {

namespace {

void write_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

}  // namespace

std::int64_t report_frame(double position) {
  // Written as a negation so that NaN also gives 0.
  if (!(position > 0.0)) return 0;
  // The constant becomes 2^63 as a double, one past the largest int64, so llround below gets only
  // values that fit; it takes 2.5 to 3.
  if (position >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  return std::llround(position);
}

std::optional<std::string> press_report_text(const PressReportItem& r) {
  // A key that does not parse yields no text, and send_press_report then drops the report.
  std::optional<MidiKey> key = parse_midi_key(r.key);
  if (!key) return std::nullopt;
  std::string out = "{\"ch\":";
  json::write_u64(out, key->channel);
  out += ",\"frame\":";
  json::write_i64(out, r.frame);
  out += r.on ? ",\"k\":\"on\",\"n\":" : ",\"k\":\"off\",\"n\":";
  json::write_u64(out, key->note);
  out += ",\"pos\":";
  json::write_f64(out, r.position);
  out += ",\"t\":\"press\",\"v\":";
  json::write_u64(out, r.velocity);
  out += '}';
  return out;
}

void write_fired_press(std::string& out, const FiredPress& p) {
  out += "{\"ms\":";
  json::write_u64(out, p.ms);
  out += ",\"song\":";
  json::write_string(out, p.song);
  out += ",\"pad\":";
  json::write_string(out, p.pad);
  out += ",\"label\":";
  json::write_string(out, p.label);
  out += ",\"color\":";
  json::write_string(out, p.color);
  out += ",\"frame\":";
  json::write_f64(out, p.frame);
  out += ",\"tSong\":";
  json::write_f64(out, p.tSong);
  out += ",\"lateMs\":";
  json::write_f64(out, p.lateMs);
  out += ",\"rec\":";
  write_bool(out, p.rec);
  out += ",\"live\":";
  write_bool(out, p.live);
  out += '}';
}

void send_fire_side_item(FireSideItem item) {
  const bool queued = fire_side_tx_slot().with([&](const std::optional<Sender<FireSideItem>>& tx) {
    if (!tx) return false;
    // The item is moved only once a sender is known to exist, so it is still whole for the direct
    // call below.
    tx->send(std::move(item));
    return true;
  });
  if (!queued) send_press_report(std::move(item), nullptr);
}

void send_press_report(FireSideItem item, EngineState* engine) {
  if (auto* report = std::get_if<PressReportItem>(&item.item)) {
    std::optional<std::string> text = press_report_text(*report);
    if (!text) return;
    send_link_datagram(*text);
    return;
  }
  FiredPress& press = std::get<FiredPress>(item.item);
  // Keeps the published engine alive until append_fired returns; without any engine the press is
  // dropped.
  std::shared_ptr<EngineState> published;
  if (!engine) {
    published = published_engine();
    engine = published.get();
  }
  if (engine) engine->append_fired(std::move(press));
}

void fire_side_thread(Receiver<FireSideItem> rx, std::shared_ptr<EngineState> engine) {
  for (;;) send_press_report(rx.recv(), engine.get());
}

bool start_fire_side(std::shared_ptr<EngineState> engine) {
  auto [tx, rx] = make_channel<FireSideItem>();
  // Published before the thread starts, so items sent in between wait in the channel.
  fire_side_tx_slot().set(std::move(tx));
  // The shared holder keeps the lambda copyable even if Receiver is not; the receiver is moved
  // out, so the body can run only once.
  auto holder = std::make_shared<Receiver<FireSideItem>>(std::move(rx));
  bool ok = host::start_long_lived("tavrik-fire-side", [holder, engine] { fire_side_thread(std::move(*holder), engine); });
  // Without a reader the items would only pile up.
  if (!ok) fire_side_tx_slot().set(std::nullopt);
  return ok;
}

}  // namespace tavrik
