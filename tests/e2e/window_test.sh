#!/usr/bin/env bash
# Opens the program's window under Xvfb, waits until the window "Tavrik" shows
# the page, saves a screenshot, then closes the program with SIGTERM.
# usage: window_test.sh TAVRIK_BIN SCREENSHOT.png
set -euo pipefail
bin=$1
shot=$2
if [ -z "${TAVRIK_IN_XVFB:-}" ]; then
  exec env TAVRIK_IN_XVFB=1 xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi
tmp=$(mktemp -d)
trap '[ -n "${pid:-}" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$tmp"' EXIT
free_port() {
  node -e 'const k=process.argv[1]; const s=k==="udp"?require("dgram").createSocket("udp4"):require("net").createServer();
    const done=()=>{console.log(s.address().port); s.close();}; k==="udp"?s.bind(0,"127.0.0.1",done):s.listen(0,"127.0.0.1",done);' "$1"
}
# WebKit's GPU paths are not there under Xvfb.
TAVRIK_DATA_DIR="$tmp/data" TAVRIK_UI_PORT=$(free_port tcp) TAVRIK_LOCK_PORT=$(free_port udp) \
  WEBKIT_DISABLE_COMPOSITING_MODE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1 \
  "$bin" 2>"$tmp/err" &
pid=$!

shown=""
for _ in $(seq 1 120); do
  sleep 0.5
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "the program ended"; cat "$tmp/err"; exit 1
  fi
  xwininfo -root -tree 2>/dev/null | grep -q '"Tavrik"' || continue
  import -window root "$shot"
  # The placeholder page paints its background #13263a.
  px=$(convert "$shot" -format '%[hex:p{700,460}]' info: 2>/dev/null || true)
  if [[ "${px^^}" == 13263A* ]]; then shown=1; break; fi
done
if [ -z "$shown" ]; then
  echo "the window did not show the page (pixel ${px:-none})"; xwininfo -root -tree | grep -i tavrik || true
  cat "$tmp/err"; exit 1
fi
geo=$(xwininfo -name Tavrik | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w"x"h}')
echo "window Tavrik $geo, screenshot $shot"
[ "$geo" = "1480x920" ] || { echo "unexpected size $geo"; exit 1; }
kill -TERM "$pid"
rc=0; wait "$pid" || rc=$?
pid=""
[ "$rc" -eq 0 ] || { echo "exit code $rc"; cat "$tmp/err"; exit 1; }
echo "window test passed"
