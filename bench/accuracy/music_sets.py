#!/usr/bin/python3
"""Renders the real-music sets that beats and bars are scored on, each a named
set, all held out (no change is chosen on them):

  hydrogen demos  Hydrogen's demo songs (its data folder's demo_songs),
                  rendered by h2cli as their authors mixed them; beats from
                  the song's tempo and its patterns' ticks, a bar a pattern
                  column (every column of these songs is one 4/4 bar)
  fretsonfire     the songs of Debian's fretsonfire-songs-* packages, the song
                  and guitar tracks mixed by ffmpeg as the game plays them;
                  beats from the chart's tempo map (notes.mid), bars from its
                  time signature (4/4 from its first tick where it has none)

The truth of a Hydrogen song moves by the median delay of its notes' attacks
in the render (h2cli's latency), as the groove corpus's does; a chart's beats
are where the game puts them. The files go to CACHE/music-<version>/ in the
song corpus's format (songs.py), with the set named in each truth.

usage: music_sets.py [--cache DIR] [--jobs N]   prints the folder
"""
import argparse
import glob
import hashlib
import json
import multiprocessing
import os
import shutil
import subprocess
import sys
import tempfile
from xml.etree import ElementTree

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import corpus as C  # noqa: E402
import midi_read as M  # noqa: E402
import scoring as S  # noqa: E402
import songs as SONGS  # noqa: E402

H2_DEMOS = "/usr/share/hydrogen/data/demo_songs/*.h2song"
FOF_SONGS = "/usr/share/games/fretsonfire/data/songs/*/*/notes.mid"
H2_TICKS_PER_BEAT = 48
H2_BAR_TICKS = 4 * H2_TICKS_PER_BEAT
MAX_S = SONGS.MAX_S
# A render's notes whose attacks show, at least, for its delay to be measured.
MIN_ATTACK_SHARE = 0.5


def strip(e):
    return e.tag.split("}")[-1]


def h2_song(path):
    """(bpm, columns: [[pattern names]], pattern name -> (size, [note ticks]))."""
    root = ElementTree.parse(path).getroot()
    child = lambda e, tag: next((c for c in e if strip(c) == tag), None)
    bpm = float(child(root, "bpm").text)
    patterns = {}
    for p in child(root, "patternList"):
        notes = child(p, "noteList")
        ticks = [int(child(n, "position").text) for n in (notes if notes is not None else [])]
        patterns[child(p, "name").text] = (int(child(p, "size").text), ticks)
    columns = [[c.text for c in g if strip(c) == "patternID"] for g in child(root, "patternSequence")]
    return bpm, columns, patterns


def h2_truth(path):
    """Beats, downbeats and note times (s, before the render's delay), or raises."""
    bpm, columns, patterns = h2_song(path)
    tick_s = 60.0 / (bpm * H2_TICKS_PER_BEAT)
    at, beats, downbeats, notes = 0, [], [], []
    for col in columns:
        size = max((patterns[n][0] for n in col if n in patterns), default=H2_BAR_TICKS)
        if size != H2_BAR_TICKS:
            raise RuntimeError(f"a column of {size} ticks is no 4/4 bar")
        for n in col:
            notes += [(at + t) * tick_s for t in patterns.get(n, (0, []))[1] if t < size]
        beats += [(at + k * H2_TICKS_PER_BEAT) * tick_s for k in range(4)]
        downbeats.append(at * tick_s)
        at += size
    return {"beats": beats, "downbeats": downbeats, "bpm": bpm, "notes": sorted(notes), "end_s": at * tick_s}


def fof_truth(path, length_s):
    song = M.read_midi(open(path, "rb").read())
    clock, ppq = M.tick_clock(song), song["ppq"]
    meters = song["meters"] or [(0, 4, 4)]
    if sorted({(n, d) for _, n, d in meters}) != [(4, 4)]:
        raise RuntimeError("the chart's metre is not 4/4 throughout")
    beats, t = [], 0
    while clock(t) < min(length_s, MAX_S):
        beats.append(clock(t))
        t += ppq
    bpms = [6e7 / v for _, v in song["tempos"]] or [120.0]
    return {"beats": beats, "downbeats": beats[::4], "bpm": round(float(np.median(bpms)), 2),
            "tempos": len(song["tempos"]), "end_s": min(length_s, MAX_S)}


def render_h2(path, work, env):
    wav = os.path.join(work, "song.wav")
    done = subprocess.run(["h2cli", "-d", "alsa", "-s", path, "-o", wav, "-r", str(C.RATE), "-b", "16"], env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=600)
    if not os.path.exists(wav):
        raise RuntimeError(f"h2cli wrote nothing: {done.stderr.strip()[-300:]}")
    return C.read_wav(wav)[0]


def render_fof(folder, work):
    wav = os.path.join(work, "song.wav")
    tracks = [os.path.join(folder, f) for f in ("song.ogg", "guitar.ogg") if os.path.exists(os.path.join(folder, f))]
    args = ["ffmpeg", "-nostdin", "-loglevel", "error"]
    for t in tracks:
        args += ["-i", t]
    args += ["-filter_complex", f"amix=inputs={len(tracks)}:normalize=0", "-ar", str(C.RATE), "-ac", "2",
             "-c:a", "pcm_s16le", wav] if len(tracks) > 1 else ["-ar", str(C.RATE), "-ac", "2", "-c:a", "pcm_s16le", wav]
    done = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=600)
    if done.returncode != 0:
        raise RuntimeError(f"ffmpeg failed: {done.stderr.strip()[-300:]}")
    return C.read_wav(wav)[0]


def jobs():
    out = [(f"h2demo-{os.path.basename(p)[:-len('.h2song')]}", "hydrogen demos", p) for p in sorted(glob.glob(H2_DEMOS))]
    for p in sorted(glob.glob(FOF_SONGS)):
        pkg, song = p.split("/")[-3:-1]
        out.append((f"fof-{pkg}-{song.replace(' ', '_')}", "fretsonfire", p))
    return out


def render_one(job):
    name, set_name, path, folder = job
    with tempfile.TemporaryDirectory(prefix="tavrik-music-") as work:
        env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=work, XDG_DATA_HOME=work)
        env.pop("DISPLAY", None)
        try:
            if set_name == "hydrogen demos":
                truth = h2_truth(path)
                x = render_h2(path, work, env)
                delays = [d for d in C.measure_row(x, [t for t in truth["notes"] if t < len(x) / C.RATE]) if d is not None]
                if len(delays) < MIN_ATTACK_SHARE * len(truth["notes"]):
                    raise RuntimeError(f"{len(delays)} of {len(truth['notes'])} notes show an attack")
                delay_s = float(np.median(delays)) / 1000.0
                check = {"delay_ms": round(delay_s * 1000.0, 2), "attacks": f"{len(delays)}/{len(truth['notes'])}"}
            else:
                x = render_fof(os.path.dirname(path), work)
                truth = fof_truth(path, len(x) / C.RATE)
                delay_s, check = 0.0, {"delay_ms": 0.0, "tempo_events": truth["tempos"]}
        except (RuntimeError, ValueError, M.MidiError, subprocess.TimeoutExpired) as e:
            return name, f"left out: {e}"
    x = C.fit(x, min(len(x), int((truth["end_s"] + 1.0) * C.RATE)))
    peak = float(np.abs(x).max()) or 1.0
    C.write_wav(os.path.join(folder, name + ".wav"), x * (C.PEAK / peak))
    record = {k: [round(t + delay_s, 6) for t in truth[k] if t + delay_s < len(x) / C.RATE]
              for k in ("beats", "downbeats")}
    record.update(bpm=truth["bpm"], set=set_name, package=set_name, held_out=True, duration_s=len(x) / C.RATE,
                  check=check, hits=[])
    with open(os.path.join(folder, name + ".truth.json"), "w") as f:
        json.dump(record, f)
    return name, None


def version():
    h = hashlib.sha256()
    for f in ("music_sets.py", "midi_read.py"):
        with open(os.path.join(HERE, f), "rb") as fh:
            h.update(fh.read())
    return h.hexdigest()[:12]


def render(cache, n_jobs):
    """The folder of the sets, rendered unless it is there already."""
    def render_all(folder):
        todo = [j + (folder,) for j in jobs()]
        print(f"music_sets: rendering {len(todo)} songs into {folder}", file=sys.stderr, flush=True)
        with multiprocessing.Pool(max(1, n_jobs)) as pool:
            done = pool.map(render_one, todo, chunksize=1)
        return {"files": sorted(n for n, why in done if why is None),
                "left_out": {n: why for n, why in done if why is not None}}

    folder = os.path.join(cache, f"music-{version()}")
    S.rendered_once(folder, render_all)
    return folder


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cache", default=SONGS.default_cache())
    ap.add_argument("--jobs", type=int, default=max(1, min(3, os.cpu_count() or 1)))
    args = ap.parse_args()
    for tool in ("h2cli", "ffmpeg"):
        if not shutil.which(tool):
            sys.exit(f"music_sets: {tool} is missing; run scripts/setup --tests")
    print(os.path.realpath(render(os.path.abspath(args.cache), args.jobs)))


if __name__ == "__main__":
    main()
