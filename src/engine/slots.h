#pragma once
// Process-wide values beside the engine record, each behind its own lock or
// set once. The modules that own a value fill its slot; the Resolume caches,
// the learning state, the stems status and the Resolume-check state are kept
// by their own modules.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/app_handle.h"
#include "engine/channel.h"
#include "engine/locked.h"

namespace tavrik {

class UdpSocket;      // a bound UDP socket (single-instance guard, link, OSC sending)
class MidiOutput;     // the open MIDI output port
struct FireSideItem;  // one item of the fire-side queue

// A clone of the application handle, for the single-instance listener.
OnceCell<std::shared_ptr<AppHandle>>& app_handle_slot();
// The single-instance socket, open until the process ends.
OnceCell<std::shared_ptr<UdpSocket>>& lock_socket_slot();
// The link socket, when it could be bound (null otherwise).
Locked<std::shared_ptr<UdpSocket>>& link_socket_slot();
// The OSC sending socket (null until opened).
Locked<std::shared_ptr<UdpSocket>>& osc_socket_slot();
Locked<std::optional<Sender<FireSideItem>>>& fire_side_tx_slot();
// Sending end of the stems queue; its items are song ids.
Locked<std::optional<Sender<std::string>>>& stems_tx_slot();
Locked<std::shared_ptr<MidiOutput>>& midi_out_slot();

// Held by the schedule rebuild for its whole run.
std::mutex& rebuild_lock();
// Held by the settings save from start to end.
std::mutex& settings_save_lock();

// Set by the exit sequence and the firing thread; false at start.
std::atomic<bool>& stems_cancel();
std::atomic<bool>& fire_quit();
std::atomic<bool>& fire_ack();

}  // namespace tavrik
