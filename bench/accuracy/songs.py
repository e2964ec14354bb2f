#!/usr/bin/python3
"""Renders the song corpus: real compositions from Debian's MIDI music
(openttd-openmsx, freedoom's WADs, planetblupi-music-midi), each rendered with
fluidsynth on one of the General MIDI soundfonts, with beats known from the
file's tempo map and resolution and bars from its time signature.

Kept are the songs a beat can be scored on: drums through most of the song,
one tempo (within TEMPO_SPREAD), one metre of 4/4 (both trackers count four
beats a bar), and drums on the notated grid. Each render is checked against its
truth: its length, and its drum notes where the tempo map puts them (timed on a
render of the drums alone), early and late in the song alike. The truth moves
by the drums' delay, as the groove corpus's does.

The corpus goes to CACHE/songs-<version>/; manifest.json, written last, lists the
files and why the others were dropped. Songs split into tuning and held-out
halves by a fixed hash of their names.

usage: songs.py [--cache DIR] [--jobs N]   prints the corpus folder
"""
import argparse
import fcntl
import glob
import hashlib
import json
import multiprocessing
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import corpus as C  # noqa: E402
import midi_read as M  # noqa: E402

MAX_S = 240.0           # a longer song is scored on its first four minutes
MIN_S = 30.0
TEMPO_SPREAD = 1.03     # the fastest tempo over the slowest, while notes sound
DRUM_BAR_SHARE = 0.6    # the share of bars with a drum note
ON_GRID_SHARE = 0.8     # the share of drum notes on a 16th or a triplet step (within a 96th)
MIN_ATTACK_SHARE = 0.9  # the share of drum notes whose attack shows on the drums' own render
MAX_DRIFT_MS = 2.0      # the drums' delay in the last third of the song less the first's
SOUNDFONTS = ["FluidR3_GM", "MuseScore_General", "TimGM6mb"]
SOURCES = {
    "openmsx": "/usr/share/games/openttd/baseset/openmsx/*.mid",
    "blupi": "/usr/share/planetblupi/music/*.mid",
    "freedoom": "/usr/share/games/doom/freedoom[12].wad",
}


def songs():
    """(name, package, MIDI bytes) of every song the packages hold, a tune shared
    by two WADs once."""
    out, seen = [], set()
    for package, pattern in SOURCES.items():
        for path in sorted(glob.glob(pattern)):
            base = os.path.basename(path).rsplit(".", 1)[0]
            with open(path, "rb") as f:
                data = f.read()
            items = M.wad_midi_lumps(data) if path.endswith(".wad") else [(base, data)]
            for lump, body in items:
                key = hashlib.sha256(body).hexdigest()
                if key in seen:
                    continue
                seen.add(key)
                out.append((f"{package}-{base if lump == base else base + '-' + lump}", package, body))
    return out


def held_out(name):
    return hashlib.sha256(name.encode()).digest()[0] % 2 == 1


def soundfont_of(name):
    return SOUNDFONTS[hashlib.sha256(b"sf" + name.encode()).digest()[0] % len(SOUNDFONTS)]


def on_grid_share(song):
    """The share of drum notes near a 16th or a triplet 8th/16th step. A free-played
    file, or one converted from a timed format, has quarter notes that are not its beats."""
    ppq = song["ppq"]
    steps = [k * ppq / 4 for k in range(5)] + [k * ppq / 6 for k in range(7)]
    drums = [t % ppq for t, ch, _, _ in song["notes"] if ch == M.DRUM_CHANNEL]
    near = sum(1 for r in drums if min(abs(r - s) for s in steps) <= ppq / 24)
    return near / len(drums) if drums else 0.0


def truth_of(song):
    """The beats, downbeats and note span of a song, or raises with why it cannot be scored."""
    ppq, notes = song["ppq"], song["notes"]
    if not notes:
        raise M.MidiError("no notes")
    clock = M.tick_clock(song)
    first, last = notes[0][0], notes[-1][0]
    meters = sorted({(n, d) for _, n, d in song["meters"]}) or [(4, 4)]
    if meters != [(4, 4)]:
        raise M.MidiError("metre " + ", ".join(f"{n}/{d}" for n, d in meters))
    if song["meters"] and song["meters"][0][0] > first:
        raise M.MidiError("the metre is set after the first note")
    at_first = ([v for t, v in song["tempos"] if t <= first] or [M.DEFAULT_TEMPO_US])[-1]
    active = [v for t, v in song["tempos"] if first < t <= last] + [at_first]
    if max(active) / min(active) > TEMPO_SPREAD:
        raise M.MidiError(f"the tempo changes ({6e7 / max(active):.0f}-{6e7 / min(active):.0f} BPM)")
    bar = 4 * ppq
    bars = range(first // bar, last // bar + 1)
    drummed = {t // bar for t, ch, _, _ in notes if ch == M.DRUM_CHANNEL}
    if len(drummed) < DRUM_BAR_SHARE * len(bars):
        raise M.MidiError(f"drums in {len(drummed)} of {len(bars)} bars")
    if on_grid_share(song) < ON_GRID_SHARE:
        raise M.MidiError(f"{on_grid_share(song):.0%} of the drum notes on the notated grid")
    start_s, end_s = clock(first), min(clock(last), MAX_S)
    if end_s - start_s < MIN_S:
        raise M.MidiError(f"{end_s - start_s:.0f} s of notes")
    ticks = range(first // ppq * ppq, last + 1, ppq)
    beats = [(clock(t), t % bar == 0) for t in ticks if start_s - 0.01 <= clock(t) <= end_s]
    return {"beats": [round(s, 6) for s, _ in beats], "downbeats": [round(s, 6) for s, d in beats if d],
            "bpm": round(6e7 / at_first, 2),
            "drums_s": sorted({clock(t) for t, ch, _, _ in notes if ch == M.DRUM_CHANNEL}),
            "end_s": end_s}


def check_render(mix, drums, truth):
    """The drums' delay (s) from their notes, or raises unless the render is as
    long as its notes and its drums sound where the tempo map puts them, as
    near at the end as at the start. The drums are timed on a render of their
    own, where each attack shows."""
    length_s = len(mix) / C.RATE
    if length_s < truth["end_s"]:
        raise RuntimeError(f"the render is {length_s:.1f} s, its notes {truth['end_s']:.1f} s")
    times = [t for t in truth["drums_s"] if t <= truth["end_s"]]
    delays = C.measure_row(drums, times)
    seen = [d for d in delays if d is not None]
    if len(seen) < MIN_ATTACK_SHARE * len(delays):
        raise RuntimeError(f"{len(delays) - len(seen)} of {len(delays)} drum notes show no attack")
    third = len(delays) // 3
    early = float(np.median([d for d in delays[:third] if d is not None]))
    late = float(np.median([d for d in delays[-third:] if d is not None]))
    if max(abs(early), abs(late)) > C.MAX_DELAY_MS or abs(late - early) > MAX_DRIFT_MS:
        raise RuntimeError(f"the drums sound {early:.1f} ms after their notes early, {late:.1f} ms late")
    delay = float(np.median(seen))
    return delay / 1000.0, {"delay_ms": round(delay, 2), "early_ms": round(early, 2), "late_ms": round(late, 2),
                            "attacks": f"{len(seen)}/{len(delays)}"}


def fluidsynth(body, soundfont, work, name, env):
    mid, wav = os.path.join(work, name + ".mid"), os.path.join(work, name + ".wav")
    with open(mid, "wb") as f:
        f.write(body)
    done = subprocess.run(["fluidsynth", "-ni", "-q", "-g", "0.4", "-r", str(C.RATE), "-O", "s16", "-T", "wav",
                           "-F", wav, soundfont, mid], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, timeout=900)
    if done.returncode != 0 or not os.path.exists(wav):
        raise RuntimeError(f"fluidsynth failed: {done.stderr.strip()[-200:]}")
    return C.read_wav(wav)[0]


def render_one(job):
    name, package, body, folder = job
    try:
        truth = truth_of(M.read_midi(body))
    except M.MidiError as e:
        return name, f"dropped: {e}"
    sf = soundfont_of(name)
    with tempfile.TemporaryDirectory(prefix="tavrik-songs-") as work:
        env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=work, XDG_DATA_HOME=work)
        env.pop("DISPLAY", None)
        try:
            x = fluidsynth(body, C.soundfont_file(sf), work, "song", env)
            delay_s, check = check_render(x, fluidsynth(M.drums_only(body), C.soundfont_file(sf), work, "drums", env),
                                          truth)
        except (RuntimeError, subprocess.TimeoutExpired) as e:
            return name, f"rejected: {e}"
    x = C.fit(x, min(len(x), int((truth["end_s"] + 1.0) * C.RATE)))
    peak = float(np.abs(x).max()) or 1.0
    C.write_wav(os.path.join(folder, name + ".wav"), x * (C.PEAK / peak))
    # Truth is where the sound starts, as in the groove corpus.
    record = {k: [round(t + delay_s, 6) for t in truth[k]] for k in ("beats", "downbeats")}
    record.update(bpm=truth["bpm"], package=package, soundfont=sf, held_out=held_out(name),
                  duration_s=len(x) / C.RATE, check=check)
    with open(os.path.join(folder, name + ".truth.json"), "w") as f:
        json.dump(record, f)
    return name, None


def version():
    h = hashlib.sha256()
    for f in ("songs.py", "midi_read.py"):
        with open(os.path.join(HERE, f), "rb") as fh:
            h.update(fh.read())
    return h.hexdigest()[:12]


def render(cache, jobs):
    """The corpus folder, rendered unless it is there already."""
    folder = os.path.join(cache, f"songs-{version()}")
    manifest = os.path.join(folder, "manifest.json")
    os.makedirs(cache, exist_ok=True)
    with open(folder + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(manifest):
            return folder
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        todo = [(n, p, b, folder) for n, p, b in songs()]
        print(f"songs: rendering {len(todo)} songs into {folder} ({jobs} at a time)", file=sys.stderr, flush=True)
        with multiprocessing.Pool(jobs) as pool:
            done = pool.map(render_one, todo, chunksize=1)
        files = sorted(n for n, why in done if why is None)
        left = {n: why for n, why in done if why is not None}
        with open(manifest + ".part", "w") as f:
            json.dump({"files": files, "left_out": left}, f, indent=1)
        os.replace(manifest + ".part", manifest)
        return folder


def default_cache():
    return os.environ.get("TAVRIK_SONGS_CACHE") or os.path.join(HERE, "../../build/songs")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cache", default=default_cache())
    ap.add_argument("--jobs", type=int, default=max(1, min(3, os.cpu_count() or 1)))
    args = ap.parse_args()
    if not shutil.which("fluidsynth"):
        sys.exit("songs: fluidsynth is missing; run scripts/setup --tests")
    print(os.path.realpath(render(os.path.abspath(args.cache), args.jobs)))


if __name__ == "__main__":
    main()
