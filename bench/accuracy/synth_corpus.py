#!/usr/bin/python3
"""Renders the grooves (grooves.py) with the synthesised drums of drum_synth.py,
in the corpus's format (corpus.py): for each groove, family and kit, drums alone
and mixed with a bass line and a pad, a truth file each, and manifest.json.

Each render draws its kit and its treatment from a seed made of its groove,
family and kit number, so the corpus is the same on every machine:
- each row's sound pitched, its transient sharpened or softened, its velocity
  response; a clap layered with a snare on some kits (both are in the truth);
- the drums' bus through EQ (shelves), a high or low pass, compression,
  saturation and a short reverb, and a level from quiet to loud;
- the mix's bass line either the groove's or one whose notes start with the
  kicks, its sound a sine, saw or square through a low pass; a pad of the bars'
  chords, side-chained to the kicks.
Every sound starts at its first sample and the treatment is causal, so a
hit's truth is its note's time. The source of a render is syn:<family>, so
each family is one source, to be held out as one.

usage: synth_corpus.py [--cache DIR] [--set synth|synth-ci] [--jobs N]   prints the corpus folder
"""
import argparse
import hashlib
import json
import multiprocessing
import os
import shutil
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import corpus as C  # noqa: E402
import drum_synth as D  # noqa: E402
import grooves as G  # noqa: E402

RATE = C.RATE
SEED = 1
KITS_PER_FAMILY = 3
# The short set the test suite renders: (groove, family, kit, bars).
CI_SET = [("house", "808", 0, 8), ("breakbeat", "shaped", 0, 8), ("techno", "fm", 0, 8)]
LEVEL_DB = (-30.0, -0.5)       # the mix's peak, quiet to loud
LOUD_DB = -6.0                 # above this the drums' bus is driven hard
BASS_RMS_RATIO = (0.4, 0.9)    # the bass against the drums
PAD_RMS_RATIO = (0.15, 0.45)   # the pad against the drums


def source_of(family):
    return f"syn:{family}"


def family_of(source):
    return source[4:] if source.startswith("syn:") else None


def sources():
    """Every synthesis family as a source name."""
    return [source_of(f) for f in D.FAMILIES]


def render_rng(groove, family, kit, part):
    """The generator of one part of a render: each part its own, so that
    changing the drums' treatment does not move the bass and pad."""
    g = list(G.GROOVES).index(groove)
    return np.random.default_rng([SEED, g, D.FAMILIES.index(family), kit, part])


# ---- the drums ------------------------------------------------------------------

def pitched(x, factor):
    """x played `factor` times faster (higher)."""
    n = max(2, int(len(x) / factor))
    return np.interp(np.arange(n) * factor, np.arange(len(x)), x)


def shaped_transient(x, gain, seconds):
    """The first moments of x `gain` times as loud, easing back to x."""
    u = np.arange(len(x)) / RATE
    return x * (1.0 + (gain - 1.0) * np.exp(-u / seconds))


def treated_kit(family, kit, rng):
    """Row -> sound, row -> level, and what was done, for one render."""
    sounds, levels = D.kit(family, SEED * 1000 + kit)
    what = {}
    for row in list(sounds):
        factor = float(rng.uniform(0.85, 1.2))
        gain, secs = float(rng.uniform(0.5, 2.0)), float(rng.uniform(0.002, 0.01))
        sounds[row] = D.normalised(shaped_transient(pitched(sounds[row], factor), gain, secs))
        what[row] = {"pitch": round(factor, 3), "transient": round(gain, 2)}
    what["velocity_curve"] = float(rng.uniform(1.0, 2.0))
    what["clap_with_snare"] = bool(rng.uniform() < 0.3)
    return sounds, levels, what


def place(out, sound, at, gain):
    end = min(len(out), at + len(sound))
    if end > at:
        out[at:end] += gain * sound[:end - at]


def shelf(x, hz, gain_db, low):
    """x with the band under (low) or over hz raised or cut by gain_db."""
    part = D.filtered(x, hi_hz=hz) if low else D.filtered(x, lo_hz=hz)
    return x + (10 ** (gain_db / 20.0) - 1.0) * part


def compressed(x, threshold, ratio, release_s):
    """A feed-forward compressor on 1 ms blocks: instant attack, a release."""
    block = RATE // 1000
    n = len(x) // block
    level = np.abs(x[:n * block]).reshape(n, block).max(axis=1)
    keep = np.exp(-1.0 / (release_s * 1000.0))
    env, e = np.empty(n), 0.0
    for i, v in enumerate(level):
        e = v if v > e else keep * e + (1.0 - keep) * v
        env[i] = e
    over = np.maximum(env / threshold, 1.0)
    gain = over ** (1.0 / ratio - 1.0)
    g = np.repeat(gain, block)
    return x * np.concatenate([g, np.full(len(x) - len(g), g[-1] if len(g) else 1.0)])


def reverb(rng, x, decay_s, wet):
    """x with a short room: decaying noise from a few ms on, darkened."""
    m = int(decay_s * 5 * RATE)
    u = np.arange(m) / RATE
    ir = rng.uniform(-1, 1, m) * np.exp(-u / decay_s) * (u >= rng.uniform(0.002, 0.012))
    ir = D.filtered(ir, hi_hz=rng.uniform(3000, 9000))
    ir *= wet / (np.sqrt((ir ** 2).sum()) or 1.0)
    size = 1 << int(np.ceil(np.log2(len(x) + m)))
    return x + np.fft.irfft(np.fft.rfft(x, size) * np.fft.rfft(ir, size), size)[:len(x)]


def bus(rng, x, loud):
    """The drums' bus treatment and what it was."""
    what = {}
    what["low_shelf_db"], what["high_shelf_db"] = float(rng.uniform(-6, 6)), float(rng.uniform(-8, 6))
    x = shelf(x, rng.uniform(80, 200), what["low_shelf_db"], True)
    x = shelf(x, rng.uniform(4000, 9000), what["high_shelf_db"], False)
    cut = rng.choice(["none", "high_pass", "low_pass"])
    if cut == "high_pass":
        what["high_pass_hz"] = float(rng.uniform(30, 120))
        x = D.filtered(x, lo_hz=what["high_pass_hz"])
    elif cut == "low_pass":
        what["low_pass_hz"] = float(rng.uniform(5000, 16000))
        x = D.filtered(x, hi_hz=what["low_pass_hz"])
    peak = float(np.abs(x).max()) or 1.0
    if rng.uniform() < 0.6:
        what["compression"] = [round(float(rng.uniform(0.2, 0.7)), 2), round(float(rng.uniform(1.5, 8)), 1)]
        x = compressed(x, what["compression"][0] * peak, what["compression"][1], rng.uniform(0.03, 0.3))
    drive = rng.uniform(2.0, 6.0) if loud else rng.uniform(0.5, 2.0) if rng.uniform() < 0.5 else 0.0
    if drive:
        what["drive"] = round(float(drive), 2)
        x = np.tanh(drive * x / (float(np.abs(x).max()) or 1.0)) / np.tanh(drive)
    if rng.uniform() < 0.6:
        what["reverb"] = [round(float(rng.uniform(0.05, 0.4)), 3), round(float(rng.uniform(0.05, 0.35)), 2)]
        x = reverb(rng, x, *what["reverb"])
    return x, what


def drum_notes(groove, seq, with_snare_on_claps, rows):
    notes = C.notes_of(groove, seq, set(G.ROW_CLASS))
    if with_snare_on_claps:
        notes = sorted(notes + [(t, "snare", v * 0.8) for t, r, v in notes if r == "clap"])
    return [n for n in notes if rows is None or n[1] in rows]


def drums(groove_name, family, kit, seq, frames, rows=None):
    """(samples, hits, what was done) of the drums of a render, of only `rows`
    where given (the same kit and treatment)."""
    groove = G.GROOVES[groove_name]
    rng = render_rng(groove_name, family, kit, 0)
    sounds, levels, what = treated_kit(family, kit, rng)
    notes = drum_notes(groove, seq, what["clap_with_snare"], rows)
    tick_s = C.tick_seconds(groove)
    x = np.zeros(frames)
    hits = []
    for t, row, v in notes:
        at = int(round((C.LEAD_S + t * tick_s) * RATE))
        place(x, sounds[row], at, levels[row] * v ** what["velocity_curve"])
        hits.append((at / RATE, G.ROW_CLASS[row], row, v))
    level_db = float(rng.uniform(*LEVEL_DB))
    x, what["bus"] = bus(rng, x, level_db > LOUD_DB)
    what["level_db"] = round(level_db, 1)
    return x, hits, what


# ---- the bass and pad -------------------------------------------------------------

def midi_hz(n):
    return 440.0 * 2 ** ((n - 69) / 12.0)


def bass_line(groove, seq, follows_kicks):
    """(tick, length in ticks, MIDI note) of the bass: the groove's line, or one
    note on every kick, held until the next or for two 16ths."""
    if not follows_kicks:
        return C.bass_notes(groove, seq)
    kicks = sorted(t for t, r, _ in C.notes_of(groove, seq, {"kick"}))
    out, per_bar = [], 4 * C.TICKS_PER_BEAT
    for j, t in enumerate(kicks):
        nxt = kicks[j + 1] if j + 1 < len(kicks) else t + per_bar
        root = G.PROGRESSION[(t // per_bar) % len(G.PROGRESSION)][0]
        out.append((t, max(3, min(nxt - t, 2 * C.TICKS_PER_BEAT // 4 * 2) - 3), root))
    return out


def backing(groove_name, family, kit, seq, frames):
    """(bass, pad, bass note times in s, what was done) of a render's mix."""
    groove = G.GROOVES[groove_name]
    rng = render_rng(groove_name, family, kit, 1)
    tick_s = C.tick_seconds(groove)
    follows = bool(rng.uniform() < 0.5)
    wave = rng.choice(["sine", "saw", "square"])
    cutoff, attack_s = float(rng.uniform(200, 1500)), float(rng.uniform(0.001, 0.005))
    bass = np.zeros(frames)
    times = []
    for t, length, note in bass_line(groove, seq, follows):
        at = int(round((C.LEAD_S + t * tick_s) * RATE))
        u = np.arange(int(length * tick_s * RATE) + int(0.03 * RATE)) / RATE
        phase = midi_hz(note) * u
        tone = {"sine": np.sin(D.TWO_PI * phase), "saw": 2.0 * (phase % 1.0) - 1.0,
                "square": np.sign(np.sin(D.TWO_PI * phase))}[wave]
        env = np.minimum(1.0, u / attack_s) * np.clip((length * tick_s + 0.03 - u) / 0.03, 0.0, 1.0)
        place(bass, D.filtered(tone * env, hi_hz=cutoff), at, 1.0)
        times.append(at / RATE)
    kicks = [C.LEAD_S + t * tick_s for t, r, _ in C.notes_of(groove, seq, {"kick"})]
    depth, release_s = float(rng.uniform(0.0, 0.9)), float(rng.uniform(0.08, 0.3))
    pad = np.zeros(frames)
    bar_s = 4 * C.TICKS_PER_BEAT * tick_s
    pad_attack = float(rng.uniform(0.05, 0.3))
    for k in range(len(seq)):
        root, chord = G.PROGRESSION[k % len(G.PROGRESSION)]
        u = np.arange(int(bar_s * RATE)) / RATE
        tone = sum(2.0 * ((midi_hz(root + 24 + iv) * (1 + d) * u) % 1.0) - 1.0 for iv in chord for d in (-0.003, 0.003))
        env = np.minimum(1.0, u / pad_attack) * np.clip((bar_s - u) / 0.05, 0.0, 1.0)
        place(pad, tone * env, int(round((C.LEAD_S + k * bar_s) * RATE)), 1.0)
    pad = D.filtered(pad, hi_hz=float(rng.uniform(800, 3000)))
    duck = np.ones(frames)
    u = np.arange(frames) / RATE
    for t in kicks:
        a = int(round(t * RATE))
        b = min(frames, a + int(5 * release_s * RATE))
        duck[a:b] = np.minimum(duck[a:b], 1.0 - depth * np.exp(-(u[a:b] - t) / release_s))
    what = {"bass": {"follows_kicks": follows, "wave": str(wave), "cutoff_hz": round(cutoff)},
            "pad": {"side_chain_depth": round(depth, 2)},
            "bass_ratio": float(rng.uniform(*BASS_RMS_RATIO)), "pad_ratio": float(rng.uniform(*PAD_RMS_RATIO))}
    return bass, pad * duck, times, what


# ---- one render ----------------------------------------------------------------

def base_name(groove, family, kit):
    return f"{groove}__syn-{family}-{kit}"


def rendered(name, family, kit, bars, rows=None):
    """(drums, mix, the mix's bass and pad alone, truth) of one render, each at the
    level the files hold them (mono); of only the drum `rows` where given."""
    groove = G.GROOVES[name]
    seq = C.bars_of(groove, bars)
    frames = int(round((C.LEAD_S + len(seq) * 4 * C.TICKS_PER_BEAT * C.tick_seconds(groove) + C.TAIL_S) * RATE))
    x, hits, what = drums(name, family, kit, seq, frames, rows)
    bass, pad, bass_times, what["mix"] = backing(name, family, kit, seq, frames)
    rms = lambda v: float(np.sqrt(np.mean(v ** 2))) or 1.0
    under = (bass * (what["mix"]["bass_ratio"] * rms(x) / rms(bass))
             + pad * (what["mix"]["pad_ratio"] * rms(x) / rms(pad)))
    mix = x + under
    level = 10 ** (what["level_db"] / 20.0)
    peak = lambda v: float(np.abs(v).max()) or 1.0
    mix_scale = level / peak(mix)
    beat_s = C.TICKS_PER_BEAT * C.tick_seconds(groove)
    beats = [round(C.LEAD_S + k * beat_s, 6) for k in range(4 * len(seq))]
    truth = {
        "groove": name, "source": source_of(family), "kit": kit, "bpm": groove["bpm"], "bars": len(seq),
        "held_out": name in G.HELD_OUT_GROOVES, "duration_s": frames / RATE,
        "hits": [[round(t, 6), c, r, round(v, 3)] for t, c, r, v in sorted(hits)],
        "beats": beats, "downbeats": beats[::4], "bass_notes": [round(t, 6) for t in bass_times],
        "check": {"synthesised": what},
    }
    return x * (level / peak(x)), mix * mix_scale, under * mix_scale, truth


def alone_of(truth):
    """The bass and pad of a render's mix alone, as the mix holds them (stereo):
    what bass_pad.py plays where no drum sounds."""
    _, _, under, _ = rendered(truth["groove"], family_of(truth["source"]), truth["kit"], truth["bars"])
    return np.repeat(under[:, None], 2, axis=1)


def render_one(job):
    name, family, kit, bars, folder = job
    x, mix, _, truth = rendered(name, family, kit, bars)
    base, files = base_name(name, family, kit), []
    for variant, v in (("drums", x), ("mix", mix)):
        stem = f"{base}__{variant}"
        C.write_wav(os.path.join(folder, stem + ".wav"), np.repeat(v[:, None], 2, axis=1))
        with open(os.path.join(folder, stem + ".truth.json"), "w") as f:
            json.dump(dict(truth, variant=variant, has_bass=variant == "mix"), f)
        files.append(stem)
    return base, files


def jobs_of(which, folder, only=None):
    if which == "synth-ci":
        return [(g, f, k, bars, folder) for g, f, k, bars in CI_SET]
    return [(g, f, k, None, folder) for g in G.GROOVES for f in D.FAMILIES for k in range(KITS_PER_FAMILY)
            if only is None or source_of(f) in only]


def version(which):
    h = hashlib.sha256(which.encode())
    for f in ("synth_corpus.py", "drum_synth.py", "corpus.py", "grooves.py", "synthetic.py"):
        with open(os.path.join(HERE, f), "rb") as fh:
            h.update(fh.read())
    return h.hexdigest()[:12]


def render(cache, which, jobs):
    """The corpus folder, rendered unless it is there already."""
    import scoring as S

    def render_all(folder):
        todo = jobs_of(which, folder)
        print(f"synth_corpus: rendering {len(todo)} grooves into {folder} ({jobs} at a time)", file=sys.stderr,
              flush=True)
        with multiprocessing.Pool(max(1, jobs)) as pool:
            done = pool.map(render_one, todo, chunksize=1)
        return {"files": sorted(f for _, got in done for f in got), "rejected": [], "held_out_sources": [],
                "held_out_grooves": G.HELD_OUT_GROOVES, "sources": sources()}

    folder = os.path.join(cache, f"{which}-{version(which)}")
    S.rendered_once(folder, render_all)
    return folder, 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cache", default=C.default_cache())
    ap.add_argument("--set", choices=["synth", "synth-ci"], default="synth")
    ap.add_argument("--jobs", type=int, default=max(1, min(4, os.cpu_count() or 1)))
    args = ap.parse_args()
    folder, code = render(os.path.abspath(args.cache), args.set, args.jobs)
    print(os.path.realpath(folder))
    sys.exit(code)


if __name__ == "__main__":
    main()
