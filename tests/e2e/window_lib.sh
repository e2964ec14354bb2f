# Shared by the window scripts, sourced after their arguments are read.

# A command that stops a script under `set -e` says which it was.
trap 'echo "${BASH_SOURCE[0]##*/}:$LINENO: \"$BASH_COMMAND\" failed ($?)" >&2' ERR

# Runs the calling script again inside its own Xvfb screen of 1600×1000, once.
in_xvfb() {
  if [ -z "${TAVRIK_IN_XVFB:-}" ]; then
    exec env TAVRIK_IN_XVFB=1 xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
  fi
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
