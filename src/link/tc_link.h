#pragma once
// The Tollix link thread "tavrik-link": hellos, "welcome" and "clk" from
// Tollix, the link status, and the fetch and install of Tollix's state.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/channel.h"
#include "link/link_datagram.h"
#include "link/state_fetch.h"

namespace tavrik {

class EngineState;
class UdpSocket;
struct UdpPeer;

inline constexpr double kHelloInterval = 0.5;
inline constexpr double kLinkedFor = 2.0;
inline constexpr double kFetchRetryDelay = 1.5;

class LinkLoop {
 public:
  LinkLoop(std::shared_ptr<EngineState> engine, std::shared_ptr<UdpSocket> socket, std::string hello);

  // One pass: the hello when due, at most one datagram (waiting at most the
  // socket's receive time-out), the waiting fetch results, the linked rule and
  // the fetch decision.
  void pass();
  // Passes until `stop` is set.
  void run(const std::atomic<bool>& stop);

 private:
  LinkLoop(std::shared_ptr<EngineState> engine, std::shared_ptr<UdpSocket> socket, std::string hello,
           std::pair<Sender<StateFetchResult>, Receiver<StateFetchResult>> results);
  // The engine time at which a datagram that the kernel stamped
  // `arrived_real_ns` (0: no stamp) arrived; the time of reading without a
  // stamp to believe. A clk sample's time is its arrival, not the moment the
  // link thread got to it.
  double arrival_s(std::int64_t arrived_real_ns) const;
  void handle_datagram(std::string_view bytes, const UdpPeer& from, double arrived_s);
  void on_welcome(const WelcomeDatagram& w);
  void on_clk(ClkDatagram c, double arrived_s);
  void take_fetch_results();
  void install_state(TcState state, std::uint64_t sv);
  bool apply_linked_rule();
  void decide_fetch(bool linked);

  std::shared_ptr<EngineState> engine_;
  std::shared_ptr<UdpSocket> socket_;
  std::string hello_;
  std::vector<char> buffer_;
  double last_hello_;
  bool fetch_in_flight_ = false;
  double next_fetch_ = 0.0;
  bool was_linked_ = false;
  Sender<StateFetchResult> results_tx_;
  Receiver<StateFetchResult> results_rx_;
};

// Body of "tavrik-link"; never returns.
[[noreturn]] void link_thread_entry(std::shared_ptr<EngineState> engine, std::shared_ptr<UdpSocket> socket,
                                    std::string hello);

// Puts the bound link socket in the link socket slot and starts "tavrik-link"
// for `engine`; false (and said on standard error) when the thread could not
// be started.
bool start_link_thread(std::shared_ptr<EngineState> engine, std::shared_ptr<UdpSocket> socket, std::string hello);

}  // namespace tavrik
