#!/usr/bin/env bash
# The pad editor and the target picker in the program's window under Xvfb: a
# song's first pad shows its "!" and its reach note; a click on "+ Target", at
# the box Chromium measured at the same window size, opens the picker; an OSC
# address typed there becomes the pad's target, whose notes draw and whose "!"
# goes. Then the window is made as large as the screen, and the page fills it.
# Leaves its screenshots in OUT_DIR (Chromium's in OUT_DIR/chromium).
# usage: window_picker.sh TAVRIK_BIN UI_DIR TOLLIX_FRONT_BIN OUT_DIR
set -euo pipefail
bin=$1
ui=$2
front=$3
out=$4
source "$(dirname "$0")/window_lib.sh"
in_xvfb "$@"
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
tmp=$(mktemp -d)
trap '[ -n "${pid:-}" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$tmp"' EXIT
token="wp-$RANDOM$RANDOM"
ui_port=""
address=/composition/layers/1/video/opacity
# Reads a field of the JSON on standard input: jget 'o.ok[0].hash'.
jget() { node -e 'let d="";process.stdin.on("data",c=>d+=c).on("end",()=>{const o=JSON.parse(d);console.log(eval(process.argv[1]))})' "$1"; }
# Whether two RRGGBB colours differ by at most TOL in every channel.
near() {
  local a=$1 b=$2 tol=$3 i
  for i in 0 2 4; do
    local d=$(( 16#${a:$i:2} - 16#${b:$i:2} ))
    (( d <= tol && d >= -tol )) || return 1
  done
}
# The share (0..1) of a box's pixels within 18 % of COLOUR: share SHOT BOX_JSON COLOUR.
share() {
  local geo
  geo=$(echo "$2" | jget '`${o.w}x${o.h}+${o.x}+${o.y}`')
  convert "$1" -crop "$geo" +repage -fuzz 18% -fill '#ff00ff' -opaque "$3" -fuzz 0 -fill black +opaque '#ff00ff' \
    -fill white -opaque '#ff00ff' -colorspace gray -format '%[fx:mean]' info:
}
# Takes screenshots into SHOT until the check passes (for 30 s at least): poll SHOT CHECK ARGS...
poll() {
  local shot=$1 i
  shift
  for i in $(seq 1 120); do
    import -window root "$shot"
    "$@" "$shot" && return 0
    sleep 0.25
  done
  return 1
}
# Checks for poll; the screenshot comes last.
is_colour() { near "$(pixel "$4" "$1" "$2")" "$3" 6; }
has_share() { at_least "$(share "$4" "$1" "$2")" "$3"; }
centre() { echo "$1" | jget '`${o.x + (o.w >> 1)} ${o.y + (o.h >> 1)}`'; }
at_least() { node -e 'process.exit(Number(process.argv[1]) >= Number(process.argv[2]) ? 0 : 1)' "$1" "$2"; }

# A 20 s song of clicks, the same file for Chromium and the window.
node -e '
  const rate = 22050, n = rate * 20, b = Buffer.alloc(44 + n * 2);
  b.write("RIFF",0); b.writeUInt32LE(36+n*2,4); b.write("WAVEfmt ",8); b.writeUInt32LE(16,16); b.writeUInt16LE(1,20);
  b.writeUInt16LE(1,22); b.writeUInt32LE(rate,24); b.writeUInt32LE(rate*2,28); b.writeUInt16LE(2,32); b.writeUInt16LE(16,34);
  b.write("data",36); b.writeUInt32LE(n*2,40);
  for (let i = 0; i < n; i++) { const s = i % (rate / 2); b.writeInt16LE(Math.round((s < 600 ? Math.sin(2*Math.PI*60*i/rate)*Math.exp(-s/120)*0.9 : 0) * 30000 + Math.sin(i/7)*900), 44 + i * 2); }
  require("fs").writeFileSync(process.argv[1], b);' "$tmp/beat.wav"

boxes=$(node "$here/window_boxes.mjs" "$bin" "$ui" "$front" "$out/chromium" "$tmp/beat.wav" "$address")
echo "Chromium's boxes: $boxes"
box() { echo "$boxes" | jget "JSON.stringify(o.$1)"; }

TAVRIK_DATA_DIR="$tmp/data" TAVRIK_UI_PORT=0 TAVRIK_UI_TOKEN=$token TAVRIK_LOCK_PORT=0 \
  TAVRIK_TC_PORT=$(free_port udp) TAVRIK_NO_RES_PREFS=1 TAVRIK_RESOLUME_DIR="$tmp/no-resolume" \
  WEBKIT_DISABLE_COMPOSITING_MODE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1 \
  "$bin" 2>"$tmp/err" &
pid=$!
for _ in $(seq 1 120); do
  sleep 0.5
  kill -0 "$pid" 2>/dev/null || { echo "the program ended"; cat "$tmp/err"; exit 1; }
  # The window is named before it is mapped: wait for it to show.
  wid=$(xdotool search --onlyvisible --name '^Tavrik$' 2>/dev/null | head -1) || true
  [ -n "$ui_port" ] || ui_port=$(listen_port "$pid")
  [ -n "$wid" ] && [ -n "$ui_port" ] && curl -s "http://127.0.0.1:$ui_port/" -o /dev/null && break
done
[ -n "$wid" ] || { echo "no window showed"; cat "$tmp/err"; exit 1; }
geo=$(xwininfo -id "$wid" | awk '/Absolute upper-left X:/{x=$4} /Absolute upper-left Y:/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print w"x"h"+"x"+"y}')
[ "$geo" = "1480x920+0+0" ] || { echo "unexpected window $geo"; exit 1; }

hash=$(invoke open_files "{\"paths\":[\"$tmp/beat.wav\"]}" | jget 'o[0]?.hash ?? o.ok?.[0]?.hash')
for _ in $(seq 1 240); do
  invoke get_song "{\"hash\":\"$hash\"}" | grep -q '"analysis":{' && break
  sleep 0.25
done

# The first pad of a new song presses only its MIDI key, which nothing hears: its tile shows "!".
warn=$(box warn)
read -r wx wy < <(echo "$warn" | jget '`${o.x + 4} ${o.y + (o.h >> 1)}`')
shown=""
for _ in $(seq 1 120); do
  sleep 0.5
  import -window root "$out/1-song.png"
  near "$(pixel "$out/1-song.png" "$wx" "$wy")" FFD32A 40 && { shown=1; break; }
done
[ -n "$shown" ] || { echo "no \"!\" on the first tile (pixel $(pixel "$out/1-song.png" "$wx" "$wy"))"; cat "$tmp/err"; exit 1; }
sleep 1

# The editor scrolled to its end, as Chromium's was: the reach note draws in the warning colour.
read -r dx dy < <(centre "$(box deaf)")
xdotool mousemove "$dx" "$dy"
for _ in $(seq 1 30); do xdotool click 5; done
poll "$out/2-notes.png" has_share "$(box deaf)" '#ffd32a' 0.02 || { echo "the reach note does not draw"; exit 1; }
echo "reach note: $(share "$out/2-notes.png" "$(box deaf)" '#ffd32a') of its box in the warning colour"

# "+ Target" opens the picker: its window's own background inside the box Chromium gave it.
read -r ax ay < <(centre "$(box add)")
xdotool mousemove "$ax" "$ay" click 1
read -r px py < <(echo "$(box picker)" | jget '`${o.x + 6} ${o.y + (o.h >> 1)}`')
poll "$out/3-picker.png" is_colour "$px" "$py" 13131B ||
  { echo "the picker did not open (pixel $(pixel "$out/3-picker.png" "$px" "$py"))"; exit 1; }
echo "the picker opened"

# An OSC address by hand, then Use.
read -r tx ty < <(centre "$(box tabOsc)")
xdotool mousemove "$tx" "$ty" click 1
sleep 0.8
read -r ox oy < <(centre "$(box oscAddr)")
xdotool mousemove "$ox" "$oy" click 1
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 20 "$address"
# The recognised address makes the draft a Float target: its badge shows in the draft's row.
poll "$out/4-osc.png" has_share "$(box draft)" '#9b59ff' 0.001 || { echo "the typed address was not recognised"; exit 1; }
read -r ux uy < <(centre "$(box use)")
xdotool mousemove "$ux" "$uy" click 1
saved=""
for _ in $(seq 1 120); do
  sleep 0.25
  invoke get_song "{\"hash\":\"$hash\"}" | grep -qF "\"address\":\"$address\"" && { saved=1; break; }
done
[ -n "$saved" ] || { echo "the target did not reach the song"; exit 1; }
xdotool mousemove "$dx" "$dy"
for _ in $(seq 1 30); do xdotool click 5; done
# Texts run a little narrower in the web view, so the notes are looked for along the whole row.
row=$(echo "$boxes" | jget 'JSON.stringify({ x: o.deaf.x, w: o.deaf.w, y: o.notes.y, h: o.notes.h })')
poll "$out/5-target.png" has_share "$row" '#9b59ff' 0.001 || { echo "the target's notes do not draw"; exit 1; }
sleep 1
import -window root "$out/5-target.png"
echo "target notes: $(share "$out/5-target.png" "$row" '#9b59ff') of their row in the Float badge's colour"
near "$(pixel "$out/5-target.png" "$wx" "$wy")" FFD32A 40 && { echo "the \"!\" stayed"; exit 1; }

# The zoom slider's empty part of the track stands out from the bar behind it.
read -r zx zy zb < <(echo "$(box zoom)" | jget '`${o.x + Math.round(o.w * 0.8)} ${o.y + (o.h >> 1)} ${o.y - 3}`')
track=$(pixel "$out/5-target.png" "$zx" "$zy")
behind=$(pixel "$out/5-target.png" "$zx" "$zb")
echo "zoom track $track on $behind"
near "$track" "$behind" 12 && { echo "the zoom slider's track does not draw"; exit 1; }

# As large as the screen: the page reaches the window's far corner.
# (Before, at 1480 × 920, the screen's black shows right of and below the window.)
xdotool windowsize "$wid" 1600 1000
not_black() { ! near "$(pixel "$1" 1595 995)" 000000 2; }
poll "$out/6-screen-size.png" not_black || { echo "the page does not fill the window"; exit 1; }
sleep 1
import -window root "$out/6-screen-size.png"
echo "far corner $(pixel "$out/6-screen-size.png" 1595 995)"

kill -TERM "$pid"
wait "$pid" || true
pid=""
echo "window picker test passed"
