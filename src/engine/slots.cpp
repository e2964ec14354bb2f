#include "engine/slots.h"

namespace tavrik {

// Each slot is made on first use and never destroyed, so threads that are
// never joined can still use it while the process exits.
#define TAVRIK_SLOT(type, name) \
  type& name() {                \
    static auto* value = new type(); \
    return *value;              \
  }

TAVRIK_SLOT(OnceCell<std::shared_ptr<AppHandle>>, app_handle_slot)
TAVRIK_SLOT(OnceCell<std::shared_ptr<UdpSocket>>, lock_socket_slot)
TAVRIK_SLOT(Locked<std::shared_ptr<UdpSocket>>, link_socket_slot)
TAVRIK_SLOT(Locked<std::shared_ptr<UdpSocket>>, osc_socket_slot)
TAVRIK_SLOT(Locked<std::optional<Sender<FireSideItem>>>, fire_side_tx_slot)
TAVRIK_SLOT(Locked<std::optional<Sender<std::string>>>, stems_tx_slot)
TAVRIK_SLOT(Locked<std::shared_ptr<MidiOutput>>, midi_out_slot)
TAVRIK_SLOT(std::mutex, rebuild_lock)
TAVRIK_SLOT(std::mutex, settings_save_lock)
TAVRIK_SLOT(std::atomic<bool>, stems_cancel)
TAVRIK_SLOT(std::atomic<bool>, fire_quit)
TAVRIK_SLOT(std::atomic<bool>, fire_ack)

#undef TAVRIK_SLOT

}  // namespace tavrik
