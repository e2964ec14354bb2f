# Shared by the window scripts, sourced after their arguments are read.

# A command that stops a script under `set -e` says which it was.
trap 'echo "${BASH_SOURCE[0]##*/}:$LINENO: \"$BASH_COMMAND\" failed ($?)" >&2' ERR

# Runs the calling script again inside its own Xvfb screen of 1600×1000, once.
in_xvfb() {
  if [ -z "${TAVRIK_IN_XVFB:-}" ]; then
    exec env TAVRIK_IN_XVFB=1 xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
  fi
}

# The port process $1 listens on for TCP at 127.0.0.1: its page server, which
# picks its own port (one picked here and released could be taken meanwhile).
# Empty until it listens.
listen_port() {
  node -e '
    const fs = require("fs"), pid = process.argv[1], own = new Set();
    try {
      for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
        const m = /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(`/proc/${pid}/fd/${fd}`));
        if (m) own.add(m[1]);
      }
      for (const line of fs.readFileSync(`/proc/${pid}/net/tcp`, "utf8").split("\n").slice(1)) {
        const c = line.trim().split(/\s+/);
        if (c[3] === "0A" && c[1]?.startsWith("0100007F:") && own.has(c[9])) {
          console.log(parseInt(c[1].split(":")[1], 16));
          break;
        }
      }
    } catch {}' "$1"
}

# A free loopback port: free_port tcp|udp.
free_port() {
  node -e 'const k=process.argv[1]; const s=k==="udp"?require("dgram").createSocket("udp4"):require("net").createServer();
    const done=()=>{console.log(s.address().port); s.close();}; k==="udp"?s.bind(0,"127.0.0.1",done):s.listen(0,"127.0.0.1",done);' "$1"
}

# A command through the page server at $ui_port with $token: invoke CMD JSON.
invoke() { curl -s -X POST -H 'Content-Type: application/json' --data "$2" "http://127.0.0.1:$ui_port/invoke/$1?t=$token"; }

# Colour of one pixel of a screenshot as RRGGBB: pixel SHOT X Y.
pixel() { convert "$1" -format '%[hex:p{'"$2"','"$3"'}]' info: 2>/dev/null | cut -c1-6; }
