#!/usr/bin/python3
# An OSC sink on loopback whose messages the kernel stamps as they arrive
# (SO_TIMESTAMPNS, the wall clock), so that a busy test process cannot make
# them look late. Prints its port, then one line per message: "<ns> <address>".
import socket
import struct
import sys

SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)  # Linux's value, for a Python that lacks the name

sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
sock.bind(("127.0.0.1", 0))
print(sock.getsockname()[1], flush=True)
while True:
    data, ancillary, _, _ = sock.recvmsg(65536, 256)
    stamp = None
    for level, kind, payload in ancillary:
        if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(payload) >= 16:
            sec, nsec = struct.unpack("qq", payload[:16])
            stamp = sec * 1_000_000_000 + nsec
    if stamp is None:
        sys.exit("a message came without its kernel stamp")
    print(stamp, data.split(b"\0", 1)[0].decode("latin-1"), flush=True)
