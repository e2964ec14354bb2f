#!/usr/bin/python3
"""Renders the accuracy corpus: grooves whose every hit is known from their
patterns (grooves.py), drums alone and mixed with a bass line and a pad.

Drums come from Hydrogen's command line (h2cli, a song file written from the
pattern) or from fluidsynth with a General MIDI soundfont (a MIDI file on
channel 10); bass and pad from fluidsynth. Each drum row is rendered alone, so
that every row's render is checked against its truth before it joins a mix:
each hit must show an attack where the pattern puts it, and the row's median
delay from its note (a sample's lead-in, a renderer's latency) moves that
row's truth times, so truth is where the sound starts. A row whose hits do
not show, or whose delay is too large or too spread, rejects the groove.

The corpus goes to CACHE/<version>/, where the version is a hash of these
files, so that every build scores the same audio and a changed generator
renders anew; manifest.json, written last, lists the files.

usage: corpus.py [--cache DIR] [--set full|ci|synth|synth-ci] [--jobs N]   prints the corpus folder
"""
import argparse
import fcntl
import hashlib
import json
import multiprocessing
import os
import shutil
import struct
import subprocess
import sys
import tempfile
from xml.etree import ElementTree

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import grooves as G  # noqa: E402

RATE = 44100
TICKS_PER_BEAT = 48    # Hydrogen's resolution
MIDI_PPQ = 480         # ten MIDI ticks to one Hydrogen tick
DRUM_NOTE_TICKS = 100  # MIDI ticks a drum note is held
LEAD_S = 0.5           # silence before the first bar, so no hit sits on sample 0
TAIL_S = 1.5           # room for the last notes to ring
PEAK = 0.89            # -1 dBFS
BASS_RMS_RATIO = 0.6   # bass about 4.4 dB under the drums
PAD_RMS_RATIO = 0.3    # pad about 10.5 dB under the drums
# The render check.
ENV_BLOCK = 22                  # samples (0.5 ms) per block of the envelope
CLEAR_RISE = 3.0                # a hit's peak over what sounded just before it, timed on the samples
ATTACK_RISE = 1.5               # the least rise, timed on their first difference
ONSET_SHARE = 0.1               # onset: the first block this far up from before to peak
PRE_S = 0.010                   # what sounds before a note: the mean over this long...
PRE_AHEAD_S = 0.003             # ...ending this far ahead of it (no sound starts before its note)
PEAK_WITHIN_S = 0.030           # a hit's peak comes this soon after its note
MAX_DELAY_MS = 25.0             # a row's median delay beyond this rejects the render
MAX_SPREAD_MS = 4.0             # hits further than this from the row's median delay...
MAX_SPREAD_SHARE = 0.05         # ...may be at most this share of its hits
MIN_ATTACK_SHARE = 0.97         # the share of hits that must show an attack
VELOCITY = {"g": 0.3, "o": 0.55, "x": 0.8, "X": 1.0}

HERE = os.path.dirname(os.path.abspath(__file__))
# The sets of synthesised drums (synth_corpus.py), in this corpus's format.
SYNTH_SETS = ("synth", "synth-ci")
SETS = ("full", "ci", "unheard") + SYNTH_SETS


# ---- the score of a groove --------------------------------------------------

def step_velocity(c):
    if c in VELOCITY:
        return VELOCITY[c]
    if c.isdigit() and c != "0":
        return int(c) / 9.0
    return None


def step_ticks(steps, i, swing):
    """Tick of step i in a bar of `steps` steps."""
    per = TICKS_PER_BEAT * 4 // steps
    if steps == 16 and i % 2 == 1:
        return (i - 1) * per + round(swing * 2 * per)
    return i * per


def bars_of(groove, bars=None):
    """The bar dicts of the groove in order, cut or repeated to `bars`."""
    seq = [b for n, b in groove["parts"] for _ in range(n)]
    if bars:
        seq = [seq[i % len(seq)] for i in range(bars)]
    return seq


def notes_of(groove, seq, rows):
    """(tick, row, velocity) of every drum note the source can play."""
    notes = []
    for k, b in enumerate(seq):
        for row, pattern in b.items():
            if row not in rows:
                continue
            for i, c in enumerate(pattern):
                v = step_velocity(c)
                if v is not None:
                    notes.append((k * 4 * TICKS_PER_BEAT + step_ticks(len(pattern), i, groove["swing"]), row, v))
    return sorted(notes)


def bass_notes(groove, seq):
    """(tick, length in ticks, MIDI note) of the bass line."""
    out = []
    line = groove["bass"]
    for k in range(len(seq)):
        root = G.PROGRESSION[k % len(G.PROGRESSION)][0]
        onsets = [i for i, c in enumerate(line) if c != "."]
        for j, i in enumerate(onsets):
            nxt = onsets[j + 1] if j + 1 < len(onsets) else 16
            start = k * 4 * TICKS_PER_BEAT + step_ticks(16, i, groove["swing"])
            length = min(nxt - i, 2) * 12 - 3
            note = root + {"5": 7, "8": 12}.get(line[i], 0)
            out.append((start, length, note))
    return out


def tick_seconds(groove):
    return 60.0 / (groove["bpm"] * TICKS_PER_BEAT)


# ---- audio files -------------------------------------------------------------

def read_wav(path):
    """Mono float samples of a PCM or float WAV file, and its rate."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = list(struct.unpack("<HHIIHH", body[:16]))
            if fmt[0] == 0xFFFE and len(body) >= 26:  # extensible: the real tag opens the sub-format
                fmt[0] = struct.unpack("<H", body[24:26])[0]
        elif cid == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if not fmt or samples is None:
        raise ValueError(f"{path}: no format or no data")
    tag, channels, rate, _, _, bits = fmt
    if bits == 16:
        x = np.frombuffer(samples[:len(samples) // 2 * 2], dtype="<i2").astype(np.float64) / 32768.0
    elif bits == 32 and tag == 3:
        x = np.frombuffer(samples[:len(samples) // 4 * 4], dtype="<f4").astype(np.float64)
    elif bits == 32:
        x = np.frombuffer(samples[:len(samples) // 4 * 4], dtype="<i4").astype(np.float64) / 2147483648.0
    else:
        raise ValueError(f"{path}: {bits}-bit samples are not read here")
    x = x[:len(x) // channels * channels].reshape(-1, channels)
    return x, rate


def write_wav(path, x):
    """16-bit stereo WAV of float samples (frames x 2)."""
    pcm = np.clip(np.round(x * 32767.0), -32768, 32767).astype("<i2").tobytes()
    head = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(pcm), b"WAVE", b"fmt ", 16, 1, 2, RATE,
                       RATE * 4, 4, 16, b"data", len(pcm))
    tmp = path + ".part"
    with open(tmp, "wb") as f:
        f.write(head)
        f.write(pcm)
    os.replace(tmp, path)


def fit(x, frames):
    """Stereo samples cut or padded to `frames`."""
    if x.shape[1] == 1:
        x = np.repeat(x, 2, axis=1)
    if len(x) >= frames:
        return x[:frames]
    return np.concatenate([x, np.zeros((frames - len(x), 2))])


# ---- Hydrogen ---------------------------------------------------------------

def kit_instruments(kit):
    """Instrument id -> (name, [(file, min, max, gain)]) of a Hydrogen kit."""
    folder = os.path.join("/usr/share/hydrogen/data/drumkits", kit)
    root = ElementTree.parse(os.path.join(folder, "drumkit.xml")).getroot()
    strip = lambda e: e.tag.split("}")[-1]
    out = {}
    for inst in root.iter():
        if strip(inst) != "instrument":
            continue
        fields = {strip(c): c for c in inst}
        if "id" not in fields:
            continue
        layers = []
        for layer in inst.iter():
            if strip(layer) != "layer":
                continue
            lf = {strip(c): (c.text or "") for c in layer}
            layers.append((os.path.join(folder, lf["filename"]), float(lf.get("min", 0)), float(lf.get("max", 1)),
                           float(lf.get("gain", 1))))
        if not layers and "filename" in fields:
            layers.append((os.path.join(folder, fields["filename"].text), 0.0, 1.0, 1.0))
        out[int(fields["id"].text)] = (fields["name"].text or "", layers)
    return out


def xml_text(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def h2_instrument(i, name, layers):
    layer_xml = "".join(
        f"<layer><filename>{xml_text(f)}</filename><min>{lo}</min><max>{hi}</max><gain>{g}</gain><pitch>0</pitch></layer>"
        for f, lo, hi, g in layers)
    return (f"<instrument><id>{i}</id><name>{xml_text(name)}</name><volume>1</volume><isMuted>false</isMuted>"
            "<isSoloed>false</isSoloed><pan>0</pan><gain>1</gain><applyVelocity>true</applyVelocity>"
            "<filterActive>false</filterActive><filterCutoff>1</filterCutoff><filterResonance>0</filterResonance>"
            "<Attack>0</Attack><Decay>0</Decay><Sustain>1</Sustain><Release>1000</Release>"
            "<pitchOffset>0</pitchOffset><randomPitchFactor>0</randomPitchFactor><muteGroup>-1</muteGroup>"
            "<isStopNote>false</isStopNote><sampleSelectionAlgo>VELOCITY</sampleSelectionAlgo>"
            "<midiOutChannel>-1</midiOutChannel><midiOutNote>36</midiOutNote><isHihat>-1</isHihat>"
            "<lower_cc>0</lower_cc><higher_cc>127</higher_cc>"
            f"<instrumentComponent><component_id>0</component_id><gain>1</gain>{layer_xml}</instrumentComponent>"
            "</instrument>")


def h2_song(bpm, bars, instrument_xml, notes):
    """A Hydrogen song of `bars` bars of 4/4, one pattern per bar."""
    per_bar = 4 * TICKS_PER_BEAT
    patterns = []
    for k in range(bars):
        nl = "".join(
            f"<note><position>{t - k * per_bar}</position><leadlag>0</leadlag><velocity>{v:.3f}</velocity><pan>0</pan>"
            f"<pitch>0</pitch><probability>1</probability><key>C0</key><length>-1</length>"
            f"<instrument>{inst}</instrument><note_off>false</note_off></note>"
            for t, inst, v in notes if k * per_bar <= t < (k + 1) * per_bar)
        patterns.append(f"<pattern><name>b{k}</name><category></category><size>{per_bar}</size>"
                        f"<denominator>4</denominator><info></info><noteList>{nl}</noteList></pattern>")
    sequence = "".join(f"<group><patternID>b{k}</patternID></group>" for k in range(bars))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<song><version>1.2.0</version>'
            f"<bpm>{bpm}</bpm><volume>0.5</volume><metronomeVolume>0</metronomeVolume><name>corpus</name>"
            "<author></author><notes></notes><license></license><loopEnabled>false</loopEnabled>"
            "<patternModeMode>true</patternModeMode><mode>song</mode><humanize_time>0</humanize_time>"
            "<humanize_velocity>0</humanize_velocity><swing_factor>0</swing_factor>"
            "<componentList><drumkitComponent><id>0</id><name>Main</name><volume>1</volume></drumkitComponent>"
            f"</componentList><instrumentList>{''.join(instrument_xml)}</instrumentList>"
            f"<patternList>{''.join(patterns)}</patternList><virtualPatternList/>"
            f"<patternSequence>{sequence}</patternSequence></song>")


def row_sections(notes, bars, gap_bars):
    """Row -> the bar where its section starts, when every row plays alone in turn."""
    starts, at = {}, 0
    for row in sorted({r for _, r, _ in notes}):
        starts[row] = at
        at += bars + gap_bars
    return starts, at


def split_rows(x, notes, starts, tick_s, frames):
    """Row -> its section of a render of every row in turn."""
    per_bar = 4 * TICKS_PER_BEAT
    out = {}
    for row, bar_k in starts.items():
        a = int(round(bar_k * per_bar * tick_s * RATE))
        out[row] = fit(x[a:], frames)
    return out


def render_h2(kit, groove, bars, notes, frames, work, env):
    """Row -> stereo samples of each row alone. One h2cli run renders every row
    in turn, a quiet gap between them, since each run costs seconds of start-up."""
    instruments = kit_instruments(kit)
    ids = G.H2_KITS[kit]
    tick_s = tick_seconds(groove)
    gap_bars = int(np.ceil(TAIL_S / (4 * TICKS_PER_BEAT * tick_s)))
    starts, total_bars = row_sections(notes, bars, gap_bars)
    per_bar = 4 * TICKS_PER_BEAT
    xml, song_notes = [], []
    for row, bar_k in starts.items():
        inst = ids[row]
        if inst not in instruments or not instruments[inst][1]:
            raise RuntimeError(f"kit {kit} has no samples for instrument {inst} ({row})")
        xml.append(h2_instrument(inst, *instruments[inst]))
        song_notes += [(t + bar_k * per_bar, inst, v) for t, r, v in notes if r == row]
    song = os.path.join(work, "drums.h2song")
    wav = os.path.join(work, "drums.wav")
    with open(song, "w") as f:
        f.write(h2_song(groove["bpm"], total_bars, xml, sorted(song_notes)))
    # The ALSA driver is named so that h2cli never joins a JACK server of the
    # tests; the export writes the file whatever the driver.
    done = subprocess.run(["h2cli", "-d", "alsa", "-s", song, "-o", wav, "-r", str(RATE), "-b", "16"],
                          env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=600)
    if not os.path.exists(wav):
        raise RuntimeError(f"h2cli wrote nothing for {kit}: {done.stderr.strip()[-300:]}")
    x, rate = read_wav(wav)
    if rate != RATE:
        raise RuntimeError(f"h2cli wrote {rate} Hz for {kit}")
    return split_rows(x, notes, starts, tick_s, frames)


# ---- fluidsynth -------------------------------------------------------------

def vlq(n):
    b = [n & 0x7F]
    n >>= 7
    while n:
        b.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(b))


def midi_file(bpm, events, end_tick):
    """Type-0 MIDI file; events are (midi tick, status bytes)."""
    body = b"\x00\xff\x51\x03" + round(60e6 / bpm).to_bytes(3, "big")
    last = 0
    for t, msg in sorted(events, key=lambda e: (e[0], e[1][0] & 0xF0 != 0x80)):
        body += vlq(t - last) + msg
        last = t
    body += vlq(max(0, end_tick - last)) + b"\xff\x2f\x00"
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, MIDI_PPQ) + b"MTrk" + struct.pack(">I", len(body)) + body


def render_midi(soundfont, bpm, events, end_tick, path, env, reverb):
    mid = path + ".mid"
    with open(mid, "wb") as f:
        f.write(midi_file(bpm, events, end_tick))
    args = ["fluidsynth", "-ni", "-q", "-g", "0.4", "-C", "0", "-R", "1" if reverb else "0", "-r", str(RATE),
            "-O", "s16", "-T", "wav", "-F", path, soundfont, mid]
    done = subprocess.run(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=600)
    if done.returncode != 0 or not os.path.exists(path):
        raise RuntimeError(f"fluidsynth failed on {soundfont}: {done.stderr.strip()[-300:]}")
    x, rate = read_wav(path)
    if rate != RATE:
        raise RuntimeError(f"fluidsynth wrote {rate} Hz")
    return x


def soundfont_file(name):
    paths = G.SOUNDFONTS.get(name) or G.UNHEARD_SOUNDFONTS[name]
    for p in paths:
        if os.path.exists(p):
            return p
    raise RuntimeError(f"soundfont {name} is not installed ({' or '.join(paths)})")


def drum_events(notes, starts, channel=9):
    """MIDI events of every drum row in its own section, on the GM drum channel
    unless another (0-based) is given."""
    per_bar = 4 * TICKS_PER_BEAT
    ev = [(0, bytes([0xB0 | channel, 91, 0]))]  # no reverb on the drums
    for row, bar_k in starts.items():
        ons = [(t + bar_k * per_bar) * 10 for t, r, _ in notes if r == row]
        vels = [v for _, r, v in notes if r == row]
        for k, (at, v) in enumerate(zip(ons, vels)):
            # A note-off ends every sounding note of its key, so it comes before the next one.
            off = min(at + DRUM_NOTE_TICKS, ons[k + 1] - 1) if k + 1 < len(ons) else at + DRUM_NOTE_TICKS
            ev.append((at, bytes([0x90 | channel, G.GM_DRUMS[row], max(1, round(v * 127))])))
            ev.append((off, bytes([0x80 | channel, G.GM_DRUMS[row], 0])))
    return ev


def backing_events(groove, seq, bass_bar, pad_bar):
    """MIDI events of the bass line from bar bass_bar on and the pad from pad_bar on."""
    per_bar = 4 * TICKS_PER_BEAT
    ev = [(0, bytes([0xC0, groove["bass_program"]])), (0, bytes([0xB0, 91, 0])),
          (0, bytes([0xC1, G.PAD_PROGRAM])), (0, bytes([0xB1, 91, 80]))]
    for t, length, note in bass_notes(groove, seq):
        at = t + bass_bar * per_bar
        ev += [(at * 10, bytes([0x90, note, 100])), ((at + length) * 10, bytes([0x80, note, 0]))]
    for k in range(len(seq)):
        root, chord = G.PROGRESSION[k % len(G.PROGRESSION)]
        for iv in chord:
            n = root + 24 + iv
            ev += [((pad_bar + k) * per_bar * 10, bytes([0x91, n, 70])),
                   (((pad_bar + k + 1) * per_bar - 2) * 10, bytes([0x81, n, 0]))]
    return ev


def render_sf(name, groove, seq, notes, frames, work, env):
    """Part -> stereo samples of each drum row, the bass and the pad alone, all in
    one run: a soundfont can take many seconds to load."""
    sf = soundfont_file(name)
    tick_s = tick_seconds(groove)
    gap_bars = int(np.ceil(TAIL_S / (4 * TICKS_PER_BEAT * tick_s)))
    starts, at = row_sections(notes, len(seq), gap_bars)
    parts = dict(starts, bass=at, pad=at + len(seq) + gap_bars)
    end = (parts["pad"] + len(seq) + gap_bars) * 4 * TICKS_PER_BEAT * 10
    if name in G.UNHEARD_SOUNDFONTS:
        # A kit alone, its drums on a melodic channel: render_one takes the bass and the pad from the mixes' soundfont.
        ev, parts = drum_events(notes, starts, G.UNHEARD_CHANNEL), starts
    else:
        ev = drum_events(notes, starts) + backing_events(groove, seq, parts["bass"], parts["pad"])
    x = render_midi(sf, groove["bpm"], ev, end, os.path.join(work, "sf.wav"), env, True)
    return split_rows(x, notes, parts, tick_s, frames)


# ---- the render check -------------------------------------------------------

def envelope(x):
    """RMS of each ENV_BLOCK block of the louder channel."""
    mono = np.abs(x).max(axis=1)
    n = len(mono) // ENV_BLOCK
    return np.sqrt((mono[:n * ENV_BLOCK].reshape(n, ENV_BLOCK) ** 2).mean(axis=1))


def delay_ms(env, t, rise):
    """The delay from a note at t to its onset in the envelope, None when no attack shows.
    What sounds before is the mean just ahead of the note, so that the ringing
    of a hit a 32nd earlier counts at the level it has decayed to."""
    block_s = ENV_BLOCK / RATE
    b = int(round(t / block_s))
    ahead = int(PRE_AHEAD_S / block_s)
    pre = float(env[max(0, b - int(PRE_S / block_s) - ahead):max(1, b - ahead)].mean())
    lo, hi = max(0, b - ahead), b + int(PEAK_WITHIN_S / block_s)
    win = env[lo:hi]
    if len(win) == 0:
        return None
    peak_i = int(np.argmax(win))
    if win[peak_i] < rise * pre + 1e-4:
        return None
    level = pre + ONSET_SHARE * (win[peak_i] - pre)
    first = int(np.argmax(win[:peak_i + 1] >= level))
    return ((lo + first) * block_s - t) * 1000.0


def measure_row(x, times_s):
    """Each hit's delay (ms) from its note to its onset, None where no attack shows.
    A quiet hit over the ringing of a loud one shows in the first difference of
    the samples, where the ringing is much weaker than the new attack."""
    env, sharp = envelope(x), envelope(np.diff(x, axis=0))
    out = []
    for t in times_s:
        d = delay_ms(env, t, CLEAR_RISE)
        out.append(d if d is not None else delay_ms(sharp, t, ATTACK_RISE))
    return out


def check_row(row, x, times_s):
    """(median delay in ms, report) of a row, or raises with why it is rejected."""
    delays = measure_row(x, times_s)
    seen = [d for d in delays if d is not None]
    if not seen or len(seen) < MIN_ATTACK_SHARE * len(delays):
        raise RuntimeError(f"{row}: {len(delays) - len(seen)} of {len(delays)} hits show no attack")
    med = float(np.median(seen))
    spread = [d for d in seen if abs(d - med) > MAX_SPREAD_MS]
    if abs(med) > MAX_DELAY_MS:
        raise RuntimeError(f"{row}: the hits start {med:.1f} ms after their notes")
    if len(spread) > MAX_SPREAD_SHARE * len(seen):
        raise RuntimeError(f"{row}: {len(spread)} of {len(seen)} hits are more than {MAX_SPREAD_MS} ms "
                           f"from the median delay {med:.1f} ms")
    return med, {"delay_ms": round(med, 2), "attacks": f"{len(seen)}/{len(delays)}", "spread": len(spread)}


# ---- one groove on one source --------------------------------------------------

def render_one(job):
    name, source, bars, folder, held_out = job
    groove = G.GROOVES[name]
    seq = bars_of(groove, bars)
    notes = notes_of(groove, seq, G.rows_of(source))
    tick_s = tick_seconds(groove)
    bar_ticks = 4 * TICKS_PER_BEAT
    frames = int(round((LEAD_S + len(seq) * bar_ticks * tick_s + TAIL_S) * RATE))
    lead = np.zeros((int(round(LEAD_S * RATE)), 2))
    base = f"{name}__{source.replace(':', '-').replace(' ', '_')}"
    with tempfile.TemporaryDirectory(prefix="tavrik-corpus-") as work:
        env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=work, XDG_DATA_HOME=work)
        env.pop("DISPLAY", None)
        try:
            if source.startswith("h2:"):
                stems = render_h2(source[3:], groove, len(seq), notes, frames, work, env)
            else:
                stems = render_sf(source[3:], groove, seq, notes, frames, work, env)
            if G.backing_apart(source):
                stems.update(render_sf(G.MIX_SOUNDFONT, groove, seq, [], frames, work, env))
            stems = {r: fit(np.concatenate([lead, x]), frames) for r, x in stems.items()}
            bass, pad = stems.pop("bass"), stems.pop("pad")
            hits, report = [], {}
            for row, x in stems.items():
                times = [LEAD_S + t * tick_s for t, r, _ in notes if r == row]
                delay_ms, report[row] = check_row(row, x, times)
                hits += [(LEAD_S + t * tick_s + delay_ms / 1000.0, G.ROW_CLASS[row], row, v)
                         for t, r, v in notes if r == row]
        except (RuntimeError, ValueError, subprocess.TimeoutExpired) as e:
            return base, f"rejected: {e}"
        drums = sum(stems.values())
        rms = lambda x: float(np.sqrt(np.mean(x ** 2))) or 1.0
        if rms(bass) <= 1e-6 or rms(pad) <= 1e-6:
            return base, "rejected: the bass or the pad rendered silence"
        mix = drums + bass * (BASS_RMS_RATIO * rms(drums) / rms(bass)) + pad * (PAD_RMS_RATIO * rms(drums) / rms(pad))
    beat_s = TICKS_PER_BEAT * tick_s
    beats = [round(LEAD_S + k * beat_s, 6) for k in range(4 * len(seq))]
    truth = {
        "groove": name, "source": source, "bpm": groove["bpm"], "bars": len(seq), "held_out": held_out,
        "duration_s": frames / RATE,
        "hits": [[round(t, 6), c, r, round(v, 3)] for t, c, r, v in sorted(hits)],
        "beats": beats, "downbeats": beats[::4],
        "bass_notes": [round(LEAD_S + t * tick_s, 6) for t, _, _ in bass_notes(groove, seq)],
        "check": report,
    }
    files = []
    for variant, x in (("drums", drums), ("mix", mix)):
        peak = float(np.abs(x).max()) or 1.0
        stem = f"{base}__{variant}"
        write_wav(os.path.join(folder, stem + ".wav"), x * (PEAK / peak))
        with open(os.path.join(folder, stem + ".truth.json"), "w") as f:
            json.dump(dict(truth, variant=variant, has_bass=variant == "mix"), f)
        files.append(stem)
    return base, files


def jobs_of(which, folder):
    if which == "ci":
        return [(g, s, bars, folder, False) for g, s, bars in G.CI_SET]
    out = []
    for name, groove in G.GROOVES.items():
        used = {r for _, b in groove["parts"] for r in b}
        for source in G.unheard_sources() if which == "unheard" else G.sources():
            # A groove needs the source to play each of its drum classes.
            if {G.ROW_CLASS[r] for r in used} - {"other"} > {G.ROW_CLASS[r] for r in used & G.rows_of(source)}:
                continue
            held = which == "unheard" or source in G.HELD_OUT_SOURCES or name in G.HELD_OUT_GROOVES
            out.append((name, source, None, folder, held))
    return out


def version(which):
    h = hashlib.sha256(which.encode())
    for f in ("corpus.py", "grooves.py"):
        with open(os.path.join(HERE, f), "rb") as fh:
            h.update(fh.read())
    return h.hexdigest()[:12]


def render(cache, which, jobs):
    """The corpus folder, rendered unless it is there already."""
    if which in SYNTH_SETS:
        import synth_corpus
        return synth_corpus.render(cache, which, jobs)
    folder = os.path.join(cache, f"{which}-{version(which)}")
    manifest = os.path.join(folder, "manifest.json")
    os.makedirs(cache, exist_ok=True)
    with open(os.path.join(cache, f"{which}-{version(which)}.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(manifest):
            return folder, 0
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        todo = jobs_of(which, folder)
        print(f"corpus: rendering {len(todo)} grooves into {folder} ({jobs} at a time)", file=sys.stderr, flush=True)
        with multiprocessing.Pool(jobs) as pool:
            done = pool.map(render_one, todo, chunksize=1)
        files, rejected = [], []
        for base, got in done:
            if isinstance(got, str):
                rejected.append(f"{base}: {got}")
            else:
                files += got
        for r in rejected:
            print(f"corpus: {r}", file=sys.stderr)
        with open(manifest + ".part", "w") as f:
            json.dump({"files": sorted(files), "rejected": rejected, "held_out_sources": G.HELD_OUT_SOURCES,
                       "held_out_grooves": G.HELD_OUT_GROOVES}, f, indent=1)
        os.replace(manifest + ".part", manifest)
        return folder, 1 if rejected else 0


def default_cache():
    return os.environ.get("TAVRIK_CORPUS_CACHE") or os.path.join(HERE, "../../build/corpus")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cache", default=default_cache())
    ap.add_argument("--set", choices=SETS, default="full")
    ap.add_argument("--jobs", type=int, default=max(1, min(4, os.cpu_count() or 1)))
    args = ap.parse_args()
    for tool in ("h2cli", "fluidsynth"):
        if not shutil.which(tool):
            sys.exit(f"corpus: {tool} is missing; run scripts/setup --tests")
    folder, code = render(os.path.abspath(args.cache), args.set, args.jobs)
    print(os.path.realpath(folder))
    sys.exit(code)


if __name__ == "__main__":
    main()
