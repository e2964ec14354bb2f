#!/usr/bin/python3
"""Trains the hit-class network on the tuning set of the accuracy corpus and
writes its weights as core/src/analysis/hit_class_weights.cpp.

  bench/accuracy/train_hits.py [--build DIR] [--cache DIR | --corpus DIR] [--jobs N] [--check kit|groove] [--seed N]
                               [--quiet-hats] [--songs [CACHE]] [--song-toms] [--song-others] [--song-weight W]
                               [--song-outputs kick,snare] [--kit-negatives W] [--hidden N]
                               [--song-music [CACHE]] [--song-music-weight W] [--song-music-outputs LIST] [--out FILE]
                               [--namespace NAME]

The hit features tool (bench/hit_features) gives every hit moment of
each render and its features; a moment is a class's hit where it is the
nearest moment within +-30 ms of a true hit of that class (a kick's moment is
placed at its kick candidate). The held-out kits and grooves are never read. The test
suite's synthetic drums (bench/accuracy/synthetic.py) are trained on beside
the corpus, layered drums made from the tuning renders (bench/accuracy/layers.py),
and the bass line and pad of each tuning mix alone (bench/accuracy/backing.py), on
which only the kick output is taught. --check also scores the bass and pad of
each tuning mix rendered alone (bench/accuracy/bass_pad.py), which are not taught.
--quiet-hats also trains on the tuning grooves rendered again with quieter hats
(bench/accuracy/quiet_hats.py), and --check scores them apart.
Training is deterministic: a fixed seed, full passes in a fixed order, numpy
in float64. --check kit|groove trains once without each kit (or soundfont) or groove of
the tuning set and prints the figures on the one left out, instead of
writing the weights. --seed sets the seed, to tell a change from the seed's noise.
--songs also trains on the tuning songs of the song corpus (songs.py), labelled
from each song's MIDI drums (song_hits.py); its held-out songs are never read,
and --check then also trains without each half of those songs and prints the
figures and false kicks a minute on their moments. --song-toms also teaches the
songs' toms no kick and no snare, --song-others their other drums that are not
scored; --song-weight sets a song moment's weight and --song-outputs the outputs
they teach. --kit-negatives W weighs the kick output W times on the grooves'
hits of another class; --hidden sets the hidden units. --check also prints the
false kicks a minute on the grooves without kicks, drums alone and mixed apart.
--song-music also trains on the tuning grooves' drums laid over the music
(drums left out) of the tuning songs in CACHE (song_backing.py), each moment
weighing --song-music-weight on the outputs --song-music-outputs; --check
scores those apart. --out writes the weights to another file, --namespace
names their C++ namespace (the second network, for kicks under a song's music:
--song-music --song-music-outputs kick,snare --namespace hit_weights_music --out
core/src/analysis/hit_class_music_weights.cpp; the third, that keeps only the hats
it hears under a song's music, also taught the tuning songs' hats: --song-music
--song-music-outputs hat --songs --song-outputs hat --namespace hit_weights_music_hat
--out core/src/analysis/hit_class_music_hat_weights.cpp; the
fourth, for snares under a song's music, also taught the tuning songs' snares:
--song-music --song-music-outputs kick,snare --songs --song-outputs snare
--namespace hit_weights_music_snare --out
core/src/analysis/hit_class_music_snare_weights.cpp).
"""
import argparse
import hashlib
import json
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.realpath(os.path.join(HERE, "../.."))
sys.path.insert(0, HERE)
import backing as B  # noqa: E402
import bass_pad as P  # noqa: E402
import corpus as C  # noqa: E402
import scoring as S  # noqa: E402
import layers as L  # noqa: E402
import quiet_hats as Q  # noqa: E402
import song_backing as SB  # noqa: E402
import song_hits as H  # noqa: E402
import songs as SONGS  # noqa: E402
import synthetic as Y  # noqa: E402

CLASSES = S.CLASSES  # kick, snare, clap, hat: the network's outputs in this order
WINDOW_S = S.HIT_WINDOW_S
HIDDEN = 24
EPOCHS = 150
BATCH = 256
LEARNING_RATE = 0.002
WEIGHT_DECAY = 0.003
SEED = 60
OUT = os.path.join(ROOT, "core/src/analysis/hit_class_weights.cpp")


def file_hash(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()[:12]


def labels_of(moments, truth):
    """One row of 0/1 per moment: the nearest moment to each true hit of a class within the window."""
    y = np.zeros((len(moments), len(CLASSES)))
    for c, name in enumerate(CLASSES):
        at = np.array([m[1] if name == "kick" and m[1] >= 0 else m[0] for m in moments])
        if not len(at):
            continue
        for t in S.one_per_moment(h[0] for h in truth["hits"] if h[1] == name):
            d = np.abs(at - t)
            d[y[:, c] > 0] = np.inf
            k = int(np.argmin(d))
            if d[k] <= WINDOW_S:
                y[k, c] = 1.0
    return y


CONTEXT = "median"
LAYERS = 1
SYNTHETIC_TIMES = 3
ALL_OUTPUTS = np.ones(len(CLASSES))
# The backing renders teach the kick output alone: taught every output, the
# network lost claps of kits it had not heard; taught the hats too, their hats.
BACKING_OUTPUTS = np.array([1.0 if c == "kick" else 0.0 for c in CLASSES])
# The bass and pad of each tuning mix rendered alone (bass_pad.py) are only
# scored by --check: taught the hat output, the network lost the hats of kits
# it had not heard, even with a feature of the high band against the track.
ALONE_OUTPUTS = np.zeros(len(CLASSES))
# The tuning grooves with quieter hats (quiet_hats.py, --quiet-hats) teach every
# output. With the bass and pad alone teaching the hats and a feature of the
# high band against the track, they won back the quiet hats of a kit not heard
# but cost kicks and snares of the kits not heard, so they are off by default.


# Each moment of a tuning song counts this much beside a groove's: at 1 the
# songs, more moments than the grooves, cost the kits never heard their snares.
SONG_WEIGHT = 0.3
# The songs teach the kick and snare outputs alone: taught every output, the
# songs' hats came out better but the kits never heard lost some of theirs.
SONG_OUTPUTS = np.array([1.0 if c in ("kick", "snare") else 0.0 for c in CLASSES])
# General MIDI's toms. Taught nothing, a song's toms were called kick; taught no
# kick and no snare (--song-toms) at SONG_WEIGHT 0.15, the songs' false kicks
# fell but so did their kicks heard, and the kits not heard still got false kicks.
TOM_KEYS = (41, 43, 45, 47, 48, 50)
SONG_TOMS = False
# --song-others teaches the songs' other unscored drums (cymbals, side stick,
# hand percussion) no kick and no snare too. With the toms, at weights .05 to
# .3 and 24 or 48 hidden units, the kits not heard still lost snares and hats
# and got false kicks on their drums alone, so both are off by default.
SONG_OTHERS = False
# --kit-negatives W weighs the kick output this much on the grooves' hits of
# another class (1 is every moment's weight). At 3 the kits not heard lost kicks.
KIT_NEGATIVES = 1.0


def with_track_context(x):
    """Each feature beside its difference from the track's median over its moments."""
    if CONTEXT == "none":
        return x
    return np.concatenate([x, x - np.median(x, axis=0)], axis=1)


def on_bass_notes(moments, truth):
    """Whether each moment is within the window of a bass note of a mix."""
    notes = np.array(truth.get("bass_notes", []) if truth.get("has_bass") else [])
    if not len(notes):
        return np.zeros(len(moments), dtype=bool)
    return np.array([np.abs(notes - m[0]).min() <= WINDOW_S for m in moments])


def near_any(moments, times):
    """Whether each moment is within the window of one of the times."""
    times = np.array(times)
    if not len(times):
        return np.zeros(len(moments), dtype=bool)
    return np.array([np.abs(times - m[0]).min() <= WINDOW_S for m in moments])


def untaught(moments, truth, y):
    """The moments of no class on a drum the truth does not score (a song's toms
    and cymbals): taught nothing, as they are not counted false."""
    return near_any(moments, truth.get("unscored", [])) & (y.sum(axis=1) == 0)




def load(renders):
    """Features, labels, the outputs learnt and the source of every moment of the
    (truth, features[, outputs learnt, kind]) files: its kit, its groove, its
    kind (drums, backing or alone) and whether on a bass note and no kick."""
    xs, ys, masks, files = [], [], [], []
    missed = np.zeros(len(CLASSES))
    total = np.zeros(len(CLASSES))
    for render in renders:
        truth_path, features_path = render[:2]
        learnt = render[2] if len(render) > 2 else ALL_OUTPUTS
        kind = render[3] if len(render) > 3 else "drums"
        truth = S.load_json(truth_path)
        moments = S.load_json(features_path)["moments"]
        if not moments:
            continue
        y = labels_of(moments, truth)
        learnt = np.tile(learnt, (len(moments), 1))
        unscored = untaught(moments, truth, y)
        negatives = np.zeros_like(unscored)
        if SONG_TOMS:
            negatives |= unscored & near_any(moments, truth.get("toms", []))
        if SONG_OTHERS:
            negatives |= unscored & near_any(moments, truth.get("others", []))
        learnt[unscored & ~negatives] = 0.0
        if kind == "drums" and truth.get("source") is not None:
            learnt[(y[:, 0] == 0) & (y.sum(axis=1) > 0), 0] *= KIT_NEGATIVES
        for c, name in enumerate(CLASSES):
            t = len(S.one_per_moment(h[0] for h in truth["hits"] if h[1] == name))
            total[c] += t
            missed[c] += t - y[:, c].sum()
        xs.append(with_track_context(np.array([m[2:] for m in moments], dtype=np.float64)))
        ys.append(y)
        masks.append(learnt)
        on_bass = on_bass_notes(moments, truth) & (y[:, 0] == 0)
        kickless = kind == "drums" and "variant" in truth and not y[:, 0].any()
        files += [(truth.get("source", "synthetic"), truth.get("groove", "synthetic"), kind, b, u,
                   truth.get("duration_s", 0.0), truth.get("variant") if kickless else None, truth_path)
                  for b, u in zip(on_bass, unscored)]
    print("moments " + " ".join(f"{c} {1 - m / max(t, 1):.3f}" for c, m, t in zip(CLASSES, missed, total))
          + " of the true hits have one", file=sys.stderr)
    return np.concatenate(xs), np.concatenate(ys), np.concatenate(masks), files


def train(x, y, mask, seed=SEED):
    rng = np.random.default_rng(seed)
    mean = x.mean(axis=0)
    scale = x.std(axis=0)
    scale[scale < 1e-6] = 1.0
    z = (x - mean) / scale
    n, d = z.shape
    params = [rng.normal(0, np.sqrt(2.0 / d), (HIDDEN, d)), np.zeros(HIDDEN),
              rng.normal(0, np.sqrt(1.0 / HIDDEN), (len(CLASSES), HIDDEN)), np.zeros(len(CLASSES))]
    m = [np.zeros_like(p) for p in params]
    v = [np.zeros_like(p) for p in params]
    step = 0
    for epoch in range(EPOCHS):
        order = rng.permutation(n)
        for a in range(0, n, BATCH):
            idx = order[a:a + BATCH]
            xb, yb, mb = z[idx], y[idx], mask[idx]
            W1, b1, W2, b2 = params
            h = np.maximum(xb @ W1.T + b1, 0.0)
            p = 1.0 / (1.0 + np.exp(-(h @ W2.T + b2)))
            g = (p - yb) * mb / len(idx)
            gW2 = g.T @ h + WEIGHT_DECAY * W2
            gb2 = g.sum(axis=0)
            gh = (g @ W2) * (h > 0)
            gW1 = gh.T @ xb + WEIGHT_DECAY * W1
            gb1 = gh.sum(axis=0)
            step += 1
            for i, gr in enumerate((gW1, gb1, gW2, gb2)):
                m[i] = 0.9 * m[i] + 0.1 * gr
                v[i] = 0.999 * v[i] + 0.001 * gr * gr
                params[i] -= LEARNING_RATE * (m[i] / (1 - 0.9 ** step)) / (np.sqrt(v[i] / (1 - 0.999 ** step)) + 1e-8)
    return mean, scale, params


def predict(model, x):
    mean, scale, (W1, b1, W2, b2) = model
    h = np.maximum(((x - mean) / scale) @ W1.T + b1, 0.0)
    return 1.0 / (1.0 + np.exp(-(h @ W2.T + b2)))


def report(label, model, x, y, odds=None):
    p = (predict(model, x) if odds is None else odds) > 0.5
    line = label
    for c, name in enumerate(CLASSES):
        tp = float((p[:, c] & (y[:, c] > 0)).sum())
        prec = tp / max(p[:, c].sum(), 1)
        rec = tp / max(y[:, c].sum(), 1)
        line += f"  {name} {prec:.3f} {rec:.3f} {2 * prec * rec / max(prec + rec, 1e-9):.3f}"
    print(line, file=sys.stderr)


def literal(a):
    """A C++ float literal of a: 0 and other whole numbers need their point."""
    text = f"{float(a):.8g}"
    return (text if any(ch in text for ch in ".e") else text + ".0") + "f"


def floats(v):
    return ",".join(literal(a) for a in np.asarray(v, dtype=np.float32).ravel())


def write_weights(model, path, space):
    mean, scale, (W1, b1, W2, b2) = model
    text = f"""// Generated by bench/accuracy/train_hits.py from the tuning set of the accuracy corpus; do not edit.
#include <cstddef>

#include "analysis/hit_classes.h"

namespace tavrik::{space} {{
extern const std::size_t kHidden = {HIDDEN};
extern const float kMean[kNetInputs] = {{{floats(mean)}}};
extern const float kScale[kNetInputs] = {{{floats(scale)}}};
extern const float kW1[] = {{{floats(W1)}}};
extern const float kB1[] = {{{floats(b1)}}};
extern const float kW2[] = {{{floats(W2)}}};
extern const float kB2[4] = {{{floats(b2)}}};
}}  // namespace tavrik::{space}
"""
    with open(path, "w") as f:
        f.write(text)


def report_backing(label, p, backed, what="backing"):
    called = " ".join(f"{name} {int((p[backed, c] > 0.5).sum())}" for c, name in enumerate(CLASSES))
    print(f"{label}{what} moments called {called} of {int(backed.sum())}", file=sys.stderr)


def check(by, x, y, mask, files, seed):
    """Trains once without each kit or groove and reports on the one left out, the
    backing renders' moments apart."""
    source = np.array([f[0] if by == "kit" else f[1] for f in files])
    kind = np.array([f[2] for f in files])
    backed = kind != "drums"
    taught = mask.any(axis=1)
    song = kind == "song"
    p = np.zeros_like(y)
    for s in sorted(set(source[~song])):
        out = source == s
        model = train(x[~out & taught], y[~out & taught], mask[~out & taught], seed)
        p[out] = predict(model, x[out])
        report(f"without {s:<22}", None, x[out & ~backed], y[out & ~backed], p[out & ~backed])
    report(f"every {by} left out once  ", None, x[~backed], y[~backed], p[~backed])
    report_backing(f"every {by} left out once: ", p, kind == "backing")
    report_backing(f"every {by} left out once: ", p, kind == "alone", "bass and pad alone")
    for other in ("quiet", "song music"):
        if (kind == other).any():
            report(f"every {by} left out once: {other}", None, x[kind == other], y[kind == other], p[kind == other])
    on_bass = np.array([f[3] for f in files]) & ~backed
    print(f"every {by} left out once: mix moments on a bass note and no kick called kick "
          f"{int((p[on_bass, 0] > 0.5).sum())} of {int(on_bass.sum())}", file=sys.stderr)
    for variant in ("drums", "mix"):
        kickless = np.array([f[6] == variant for f in files])
        minutes = sum({f[7]: f[5] for f, k in zip(files, kickless) if k}.values()) / 60.0
        print(f"every {by} left out once: false kicks on the grooves without kicks ({variant}) "
              f"{(p[kickless, 0] > 0.5).sum() / max(minutes, 1e-9):.1f} a minute", file=sys.stderr)
    if song.any():
        check_songs(x, y, mask, files, seed)


def check_songs(x, y, mask, files, seed):
    """Trains once without each half of the songs (by a hash of their names) and
    reports on the songs' moments that are taught."""
    # The first byte of this hash split the corpus's songs into tuning and held out.
    half = np.array([hashlib.sha256(f[1].encode()).digest()[1] % 2 for f in files])
    song = np.array([f[2] == "song" for f in files])
    scored = song & ~np.array([f[4] for f in files])
    taught = mask.any(axis=1)
    p = np.zeros_like(y)
    for k in (0, 1):
        out = song & (half == k)
        model = train(x[~out & taught], y[~out & taught], mask[~out & taught], seed)
        p[out] = predict(model, x[out])
    report("songs, each half left out once ", None, x[scored], y[scored], p[scored])
    for k in (0, 1):
        out = song & (half == k)
        minutes = sum({f[1]: f[5] for f, o in zip(files, out) if o}.values()) / 60.0
        false = (p[out & scored, 0] > 0.5) & (y[out & scored, 0] == 0)
        print(f"songs, half {k} left out: false kicks {false.sum() / max(minutes, 1e-9):.1f} a minute",
              file=sys.stderr)


def backing_renders(tool, corpus, names, work, args):
    """(truth, features, outputs learnt) of the tuning mixes' bass and pad alone."""
    folder = os.path.join(os.path.realpath(args.build), "accuracy", "backing", os.path.basename(corpus))
    backed = B.render(corpus, names, folder)
    features = os.path.join(work, "backing", os.path.basename(corpus))
    S.run_tool(tool, None, features, [os.path.join(folder, n + ".wav") for n in backed], args.jobs)
    return [(os.path.join(folder, n + ".truth.json"), os.path.join(features, n + ".json"), BACKING_OUTPUTS,
             "backing") for n in backed]


def alone_renders(tool, corpus, names, work, args):
    """(truth, features, outputs learnt, kind) of the tuning mixes' bass and pad rendered alone."""
    folder, files = P.render(os.path.dirname(corpus), corpus, args.jobs)
    tuning = {n[:-len(P.MIX)] + P.ALONE for n in names if n.endswith(P.MIX)}
    alone = [n for n in files if n in tuning]
    features = os.path.join(work, os.path.basename(folder))
    S.run_tool(tool, None, features, [os.path.join(folder, n + ".wav") for n in alone], args.jobs)
    return [(os.path.join(folder, n + ".truth.json"), os.path.join(features, n + ".json"), ALONE_OUTPUTS, "alone")
            for n in alone]


def quiet_renders(tool, corpus, names, work, args):
    """(truth, features, outputs learnt, kind) of the tuning grooves rendered again with quieter hats."""
    folder, files = Q.render(os.path.dirname(corpus), corpus, names, args.jobs)
    features = os.path.join(work, os.path.basename(folder))
    S.run_tool(tool, None, features, [os.path.join(folder, n + ".wav") for n in files], args.jobs)
    return [(os.path.join(folder, n + ".truth.json"), os.path.join(features, n + ".json"), ALL_OUTPUTS, "quiet")
            for n in files]


# --song-music (song_backing.py) teaches the tuning kits inside the tuning
# songs' music. At weights .3 and 1, with 24 or 48 hidden units, the held-out
# songs' kicks and snares were found twice as often, but leaving each kit out
# lost kicks and claps, and a kit not heard got false kicks on its hats and
# claps where no kick plays, so it is off by default.
SONG_MUSIC_WEIGHT = 1.0
SONG_MUSIC_OUTPUTS = ALL_OUTPUTS


def song_music_renders(tool, corpus, names, work, args):
    """(truth, features, outputs learnt, kind) of the tuning grooves' drums over the tuning songs' music."""
    folder = os.path.join(work, "song-music", os.path.basename(corpus))
    made = SB.render(corpus, [n for n in names if n.endswith("__drums")], os.path.abspath(args.song_music), folder,
                     args.jobs)
    S.run_tool(tool, None, os.path.join(folder, "features"), [os.path.join(folder, n + ".wav") for n in made],
               args.jobs)
    return [(os.path.join(folder, n + ".truth.json"), os.path.join(folder, "features", n + ".json"),
             SONG_MUSIC_OUTPUTS * SONG_MUSIC_WEIGHT, "song music") for n in made]


def song_renders(tool, work, args):
    """(truth, features, outputs learnt, kind) of the tuning songs (songs.py),
    their hits from each song's MIDI drums."""
    folder = SONGS.render(os.path.abspath(args.songs), args.jobs)
    truths = os.path.join(work, "song-truth", os.path.basename(folder))
    os.makedirs(truths, exist_ok=True)
    names = []
    for n in S.load_json(os.path.join(folder, "manifest.json"))["files"]:
        truth = S.load_json(os.path.join(folder, n + ".truth.json"))
        if not truth["held_out"]:
            with open(os.path.join(truths, n + ".truth.json"), "w") as f:
                notes = [(round(t + truth["check"]["delay_ms"] / 1000.0, 6), key)
                         for t, key in H.drum_notes(H.bodies()[n])]
                toms = [t for t, key in notes if key in TOM_KEYS]
                others = [t for t, key in notes if key not in TOM_KEYS and key not in H.KEY_CLASS]
                json.dump(dict(H.with_hits(n, truth), source="songs", groove=n, toms=toms, others=others), f)
            names.append(n)
    features = os.path.join(work, os.path.basename(folder))
    S.run_tool(tool, None, features, [os.path.join(folder, n + ".wav") for n in names], args.jobs)
    return [(os.path.join(truths, n + ".truth.json"), os.path.join(features, n + ".json"),
             SONG_OUTPUTS * SONG_WEIGHT, "song") for n in names]


def main():
    global SONG_TOMS, SONG_OTHERS, SONG_WEIGHT, KIT_NEGATIVES, SONG_OUTPUTS, HIDDEN
    global SONG_MUSIC_WEIGHT, SONG_MUSIC_OUTPUTS
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--cache", default=C.default_cache())
    ap.add_argument("--corpus", help="this rendered corpus folder instead of the generator's")
    ap.add_argument("--jobs", type=int, default=max(1, min(4, os.cpu_count() or 1)))
    ap.add_argument("--check", choices=["kit", "groove"])
    ap.add_argument("--seed", type=int, default=SEED)
    ap.add_argument("--quiet-hats", action="store_true", help="also train on the tuning grooves with quieter hats")
    ap.add_argument("--songs", nargs="?", const=SONGS.default_cache(), metavar="CACHE",
                    help="also train on the tuning songs of the song corpus in CACHE (songs.py)")
    ap.add_argument("--song-music", nargs="?", const=SONGS.default_cache(), metavar="CACHE",
                    help="also train on the tuning grooves' drums over the music of the tuning songs in CACHE")
    ap.add_argument("--song-music-weight", type=float, default=SONG_MUSIC_WEIGHT,
                    help="with --song-music, each of those moments' weight")
    ap.add_argument("--song-music-outputs", default=",".join(CLASSES), help="with --song-music, the outputs they teach")
    ap.add_argument("--out", default=OUT, help="write the weights here")
    ap.add_argument("--namespace", default="hit_weights", help="the C++ namespace of the weights written")
    ap.add_argument("--song-toms", action="store_true", help="with --songs, also teach their toms no kick and no snare")
    ap.add_argument("--song-others", action="store_true",
                    help="with --songs, also teach their cymbals, side stick and percussion no kick and no snare")
    ap.add_argument("--song-weight", type=float, default=SONG_WEIGHT, help="with --songs, each song moment's weight")
    ap.add_argument("--kit-negatives", type=float, default=KIT_NEGATIVES, metavar="W",
                    help="weigh the kick output W times on the grooves' hits of another class")
    ap.add_argument("--song-outputs", default="kick,snare", help="with --songs, the outputs their moments teach")
    ap.add_argument("--hidden", type=int, default=HIDDEN, help="the network's hidden units")
    args = ap.parse_args()
    SONG_OUTPUTS = np.array([1.0 if c in args.song_outputs.split(",") else 0.0 for c in CLASSES])
    HIDDEN = args.hidden
    SONG_MUSIC_WEIGHT = args.song_music_weight
    SONG_MUSIC_OUTPUTS = np.array([1.0 if c in args.song_music_outputs.split(",") else 0.0 for c in CLASSES])
    SONG_TOMS, SONG_OTHERS, SONG_WEIGHT = args.song_toms, args.song_others, args.song_weight
    KIT_NEGATIVES = args.kit_negatives
    tool = os.path.join(os.path.realpath(args.build), "bench", "tavrik_bench_hit_features")
    corpus = os.path.realpath(args.corpus) if args.corpus else C.render(os.path.abspath(args.cache), "full",
                                                                          args.jobs)[0]
    manifest = S.load_json(os.path.join(corpus, "manifest.json"))
    held = set(manifest["held_out_sources"])
    held_grooves = set(manifest["held_out_grooves"])
    names = []
    for n in manifest["files"]:
        truth = S.load_json(os.path.join(corpus, n + ".truth.json"))
        if not truth["held_out"] and truth["source"] not in held and truth["groove"] not in held_grooves:
            names.append(n)
    work = os.path.join(os.path.realpath(args.build), "accuracy")
    # The features are kept by the tool's checksum, as the score keeps analyses.
    work = os.path.join(work, "features", file_hash(tool))
    features_dir = os.path.join(work, os.path.basename(corpus))
    S.run_tool(tool, None, features_dir, [os.path.join(corpus, n + ".wav") for n in names], args.jobs)
    synth_dir = os.path.join(work, "synthetic")
    synth = Y.render(synth_dir)
    S.run_tool(tool, None, os.path.join(synth_dir, "features"), [os.path.join(synth_dir, n + ".wav")
                                                                        for n in synth], args.jobs)
    renders = [(os.path.join(corpus, n + ".truth.json"), os.path.join(features_dir, n + ".json")) for n in names]
    # The synthetic renders are few beside the corpus; each counts this many times.
    renders += [(os.path.join(synth_dir, n + ".truth.json"), os.path.join(synth_dir, "features", n + ".json"))
                for n in synth] * SYNTHETIC_TIMES
    if LAYERS:
        layers_dir = os.path.join(work, "layers", os.path.basename(corpus))
        layered = L.render(corpus, names, layers_dir)
        S.run_tool(tool, None, os.path.join(layers_dir, "features"),
                   [os.path.join(layers_dir, n + ".wav") for n in layered], args.jobs)
        renders += [(os.path.join(layers_dir, n + ".truth.json"), os.path.join(layers_dir, "features", n + ".json"))
                    for n in layered]
    renders += backing_renders(tool, corpus, names, work, args)
    renders += alone_renders(tool, corpus, names, work, args)
    if args.quiet_hats:
        renders += quiet_renders(tool, corpus, names, work, args)
    if args.song_music:
        renders += song_music_renders(tool, corpus, names, work, args)
    if args.songs:
        renders += song_renders(tool, work, args)
    x, y, mask, files = load(renders)
    if args.check:
        check(args.check, x, y, mask, files, args.seed)
        return
    taught = mask.any(axis=1)
    model = train(x[taught], y[taught], mask[taught], args.seed)
    kind = np.array([f[2] for f in files])
    report("fit  ", model, x[kind == "drums"], y[kind == "drums"])
    report_backing("fit  ", predict(model, x), kind == "backing")
    report_backing("fit  ", predict(model, x), kind == "alone", "bass and pad alone")
    write_weights(model, args.out, args.namespace)
    print(f"train_hits: {len(x)} moments of {len(renders)} renders; wrote {args.out}", file=sys.stderr)


if __name__ == "__main__":
    main()
