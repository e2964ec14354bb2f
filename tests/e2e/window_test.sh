#!/usr/bin/env bash
# Opens the program's window under Xvfb and checks the page in it: the page
# shows (with a song when the engine can list one), a file dragged onto the
# window reaches the page as an event with its path while the page stays,
# Ctrl+= through the keyboard makes the top bar 1.1 times taller, and the size
# survives a restart; the window keeps its minimum size and shows its icon; WebKit's storage and caches stay in the data directory,
# nothing lands in the home folder's share and cache folders. Leaves its
# screenshots in OUT_DIR.
# usage: window_test.sh TAVRIK_BIN OUT_DIR DRAG_SOURCE_BIN
set -euo pipefail
bin=$1
out=$2
drag=$3
source "$(dirname "$0")/window_lib.sh"
in_xvfb "$@"
mkdir -p "$out"
tmp=$(mktemp -d)
trap '[ -n "${pid:-}" ] && kill -9 "$pid" 2>/dev/null; [ -n "${side:-}" ] && kill "$side" 2>/dev/null; rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home"
token="win-$RANDOM$RANDOM"
ui_port=""

start() {
  ui_port=""
  # WebKit's GPU paths are not there under Xvfb.
  HOME="$tmp/home" XDG_DATA_HOME= XDG_CACHE_HOME= XDG_CONFIG_HOME= \
    TAVRIK_DATA_DIR="$tmp/data" TAVRIK_UI_PORT=0 TAVRIK_UI_TOKEN=$token TAVRIK_LOCK_PORT=0 \
    TAVRIK_TC_PORT=$(free_port udp) TAVRIK_NO_RES_PREFS=1 \
    WEBKIT_DISABLE_COMPOSITING_MODE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1 \
    "$bin" 2>"$tmp/err" &
  pid=$!
}

stop() {
  kill -TERM "$pid"
  local rc=0
  wait "$pid" || rc=$?
  pid=""
  [ "$rc" -eq 0 ] || { echo "exit code $rc"; cat "$tmp/err"; exit 1; }
}

# The top bar's height: the first row, down the left edge, whose colour leaves the bar's.
bar_height() {
  local shot=$1 top
  top=$(pixel "$shot" 4 4)
  for y in $(seq 5 140); do
    [ "$(pixel "$shot" 4 "$y")" != "$top" ] && { echo "$y"; return; }
  done
  echo 0
}

# The top bar's height once it is no longer $2 (or, with "=", once it is $2),
# within a minute; the last shot is kept as $1.
bar_until() {
  local shot=$1 from=$2 same=${3:-} h=0
  for _ in $(seq 1 120); do
    import -window root "$shot"
    h=$(bar_height "$shot")
    if [ -n "$same" ]; then (( h == from )) && break; else (( h != from )) && break; fi
    sleep 0.5
  done
  echo "$h"
}

# Waits until the window shows the page: the song list's background #0C0C12 at (120, 400).
wait_page() {
  local shot=$1
  for _ in $(seq 1 120); do
    sleep 0.5
    kill -0 "$pid" 2>/dev/null || { echo "the program ended"; cat "$tmp/err"; exit 1; }
    [ -n "$ui_port" ] || ui_port=$(listen_port "$pid")
    [ -n "$ui_port" ] || continue
    xwininfo -root -tree 2>/dev/null | grep -q '"Tavrik"' || continue
    import -window root "$shot"
    [ "$(pixel "$shot" 120 400)" = "0C0C12" ] && return 0
  done
  echo "the window did not show the page (pixel $(pixel "$shot" 120 400))"; cat "$tmp/err"; exit 1
}

start
wait_page "$out/1-start.png"
geo=$(xwininfo -name Tavrik | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w"x"h}')
echo "window Tavrik $geo"
[ "$geo" = "1480x920" ] || { echo "unexpected size $geo"; exit 1; }
# Its minimum size, and its icon: the logo drawn at the sizes a desktop asks for.
hints=$(xprop -name Tavrik WM_NORMAL_HINTS)
grep -q "minimum size: 880 by 560" <<<"$hints" || { echo "minimum size: $hints"; exit 1; }
icon=$( (xprop -name Tavrik -notype _NET_WM_ICON 2>/dev/null || true) | head -c 200 || true)
grep -q "Icon (32 x 32)" <<<"$icon" || { echo "the window has no icon: $icon"; exit 1; }
echo "minimum size 880x560, icon set"

node -e '
  const n = 22050 * 8, b = Buffer.alloc(44 + n * 2);
  b.write("RIFF",0); b.writeUInt32LE(36+n*2,4); b.write("WAVEfmt ",8); b.writeUInt32LE(16,16); b.writeUInt16LE(1,20);
  b.writeUInt16LE(1,22); b.writeUInt32LE(22050,24); b.writeUInt32LE(44100,28); b.writeUInt16LE(2,32); b.writeUInt16LE(16,34);
  b.write("data",36); b.writeUInt32LE(n*2,40);
  // Two songs of different sound: one opened through the engine, one dropped.
  process.argv.slice(1).forEach((file, k) => {
    for (let i = 0; i < n; i++) b.writeInt16LE(Math.round(Math.sin(i / (9 - 2 * k)) * (i % 11025 < 500 ? 20000 : 800)), 44 + i * 2);
    require("fs").writeFileSync(file, b);
  });' "$tmp/Thử nghiệm.wav" "$tmp/Thả vào.wav"

# A song in the list, when the engine lists songs.
if ! invoke get_state '{}' | grep -q 'not available'; then
  invoke open_files "{\"paths\":[\"$tmp/Thử nghiệm.wav\"]}" >/dev/null
  sleep 3
fi
import -window root "$out/2-shell.png"
h0=$(bar_height "$out/2-shell.png")

# A file dragged from another window onto the page: the program sends its path
# as "file-drop", the page opens it (its analysis starts), and the page stays.
# It is not the song opened above, which the engine already knows and would not analyse again.
curl -s -N "http://127.0.0.1:$ui_port/events?t=$token" >"$tmp/events" &
side_events=$!
"$drag" 1495 10 "$tmp/Thả vào.wav" &
side=$!
for _ in $(seq 1 120); do xwininfo -name drag-source >/dev/null 2>&1 && break; sleep 0.25; done
sleep 0.5
xdotool mousemove 1545 60 mousedown 1
for xy in "1535 70" "1500 100" "1300 250" "1000 400" "720 460" "700 470"; do
  sleep 0.15; xdotool mousemove $xy
done
sleep 0.5
xdotool mouseup 1
dropped=""
for _ in $(seq 1 120); do
  sleep 0.25
  grep -q '^event: file-drop' "$tmp/events" && grep -q '^event: song-status' "$tmp/events" && { dropped=1; break; }
done
kill "$side" "$side_events" 2>/dev/null || true
side=""
[ -n "$dropped" ] || { echo "the drop did not reach the page"; cat "$tmp/events"; exit 1; }
grep -A1 '^event: file-drop' "$tmp/events" | grep -qF "$tmp/Thả vào.wav" || { echo "the drop event lacks the path"; exit 1; }
import -window root "$out/2-dropped.png"
[ "$(pixel "$out/2-dropped.png" 120 400)" = "0C0C12" ] || { echo "the page went away after the drop"; exit 1; }
echo "drop reached the page"

wid=$(xdotool search --name '^Tavrik$' | head -1)
xdotool windowfocus --sync "$wid" 2>/dev/null || true
xdotool mousemove --window "$wid" 700 500 click 1
xdotool key --clearmodifiers ctrl+equal
h1=$(bar_until "$out/3-bigger.png" "$h0")
echo "top bar $h0 px, after Ctrl+= $h1 px"
want=$(( (h0 * 11 + 5) / 10 ))
(( h1 >= want - 1 && h1 <= want + 1 )) || { echo "the top bar is not 1.1 times taller"; exit 1; }

stop
start
wait_page "$out/4-restart.png"
h2=$(bar_until "$out/4-restart.png" "$h1" =)
echo "after a restart $h2 px"
(( h2 == h1 )) || { echo "the size did not survive the restart"; exit 1; }
stop
for d in .local/share/tavrik .cache/tavrik; do
  [ ! -e "$tmp/home/$d" ] || { echo "the window wrote ~/$d:"; find "$tmp/home/$d" | head; exit 1; }
done
[ -d "$tmp/data/webview/data" ] || { echo "no WebKit data in the data directory"; find "$tmp/data" -maxdepth 2; exit 1; }
echo "window test passed"
