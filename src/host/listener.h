#pragma once
// The page server's own accept loop on 127.0.0.1. A failed accept (out of
// descriptors) never stops it; the number of open connections is bounded; a
// connection that has sent no complete request within a few seconds is closed.
// Loop thread only.
#include <cstddef>
#include <cstdint>
#include <string>

#include "text/result.h"

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;

namespace tavrik::host::listener {

// Listens on `port` (0: chosen by the system) and hands every accepted
// connection to `server`. Gives the port listened on, or the error text.
Result<std::uint16_t> start(SoupServer* server, std::uint16_t port);

// The connection of `msg` carries a long-lived stream (WebSocket, events): it
// is never timed out or evicted. Gives its descriptor, or -1 when unknown.
int hold(SoupServerMessage* msg);

// Ends the connection whose descriptor `hold` gave; libsoup sees its end.
void drop(int fd);

// How many long-lived streams may be open at once: half of the connections,
// so that page loads and commands always find room beside them.
std::size_t stream_cap();

}  // namespace tavrik::host::listener
