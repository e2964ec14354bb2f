"""The tuning grooves' drums played over the music of the tuning songs, so that
the hit classes hear the kits they know inside a full arrangement: a song's
notes but its drums (songs.py's render, its drum channel silenced) under a
groove's drums alone, at the level the song's own drums sit under its music.

The songs' own drums are left out, so every hit is known from the groove's
truth; what the music plays is no hit. The held-out songs are never read.
Each groove takes an excerpt of one song, chosen by a hash of the groove's
name, from the song's middle, at the song's ratio of music to drums (root mean
square), and once more 6 dB quieter. The tempi do not match: the music's
notes fall anywhere against the drums, as a song's other parts often do."""
import hashlib
import json
import multiprocessing
import os
import sys
import tempfile

import numpy as np

import corpus as C
import midi_read as M
import scoring as S
import songs as SONGS

LEVELS = [("", 1.0), ("__quiet", 0.5)]  # the music at the song's own ratio, and 6 dB under it


def rms(x):
    return float(np.sqrt(np.mean(x * x))) if len(x) else 0.0


def music_of(job):
    """Renders one tuning song's music without its drums, and its ratio of music to drums."""
    name, body, folder = job
    sf = C.soundfont_file(SONGS.soundfont_of(name))
    with tempfile.TemporaryDirectory(prefix="tavrik-backing-") as work:
        env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=work, XDG_DATA_HOME=work)
        env.pop("DISPLAY", None)
        music = SONGS.fluidsynth(M.without_drums(body), sf, work, "music", env)
        drums = SONGS.fluidsynth(M.drums_only(body), sf, work, "drums", env)
    # Where the drums play: their loud half, so that a song's long intro without them does not count.
    n = min(len(music), len(drums))
    loud = np.abs(drums[:n]).max(axis=1) > 0.01 * (np.abs(drums).max() or 1.0)
    ratio = rms(music[:n][loud]) / max(rms(drums[:n][loud]), 1e-9)
    C.write_wav(os.path.join(folder, name + ".wav"), C.fit(music, len(music)))
    with open(os.path.join(folder, name + ".json"), "w") as f:
        json.dump({"ratio": ratio}, f)


def render_music(cache, jobs):
    """The folder of the tuning songs' music without drums (rendered when missing) and their names."""
    folder = os.path.join(cache, f"song-music-{SONGS.version()}")
    songs_folder = SONGS.render(cache, jobs)
    tuning = [n for n in S.load_json(os.path.join(songs_folder, "manifest.json"))["files"]
              if not S.load_json(os.path.join(songs_folder, n + ".truth.json"))["held_out"]]
    os.makedirs(folder, exist_ok=True)
    bodies = {n: b for n, _, b in SONGS.songs()}
    todo = [(n, bodies[n], folder) for n in tuning if not os.path.exists(os.path.join(folder, n + ".json"))]
    if todo:
        print(f"song_backing: rendering {len(todo)} songs' music ({jobs} at a time)", file=sys.stderr, flush=True)
        with multiprocessing.Pool(max(1, jobs)) as pool:
            pool.map(music_of, todo, chunksize=1)
    return folder, tuning


def mixed(corpus, name, music_folder, song):
    x, _ = C.read_wav(os.path.join(corpus, name + ".wav"))
    m, _ = C.read_wav(os.path.join(music_folder, song + ".wav"))
    ratio = S.load_json(os.path.join(music_folder, song + ".json"))["ratio"]
    start = max(0, (len(m) - len(x)) // 2)
    m = C.fit(m[start:start + len(x)], len(x))
    gain = ratio * rms(x) / max(rms(m), 1e-9)
    return [(suffix, x + m * gain * level) for suffix, level in LEVELS]


def render(corpus, names, cache, folder, jobs):
    """Names of the tuning drum renders `names` over the tuning songs' music (made when missing)."""
    music_folder, tuning = render_music(cache, jobs)
    os.makedirs(folder, exist_ok=True)
    out = []
    for n in names:
        song = tuning[hashlib.sha256(n.encode()).digest()[0] % len(tuning)]
        made = [f"{n}__{song}{suffix}" for suffix, _ in LEVELS]
        if not all(os.path.exists(os.path.join(folder, m + ".truth.json")) for m in made):
            truth = S.load_json(os.path.join(corpus, n + ".truth.json"))
            for (suffix, x), m in zip(mixed(corpus, n, music_folder, song), made):
                C.write_wav(os.path.join(folder, m + ".wav"), x * (C.PEAK / (float(np.abs(x).max()) or 1.0)))
                with open(os.path.join(folder, m + ".truth.json"), "w") as f:
                    json.dump(dict(truth, variant="song music", has_bass=False), f)
        out += made
    return out
