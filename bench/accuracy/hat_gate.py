#!/usr/bin/python3
"""Prints how the hat gate's two thresholds (core/src/analysis/hat_gate.h)
trade the hats of the tuning set against the hats the network calls on the
bass line and pad of each mix alone, where no drum plays: the figures the
thresholds were chosen from.

  bench/accuracy/hat_gate.py [--build DIR] [--cache DIR] [--jobs N] [--held-out] [--songs [CACHE]]

The gate tool (bench/hat_gate) gives every moment the network calls a hat,
before the gate, with its top level and top over mid. Each row keeps the
moments at or above a top level, or, with a top over mid, at or above that
too; then, as label_hits does, the more probable of two hats closer than
20 ms. Printed per set, drums alone and mixed apart: the change of hat F
against no gate (hits within +-30 ms, as bench/accuracy/score), and the hats
a minute on the bass line and pad alone (bass_pad.py). The held-out kits and
grooves are printed only with --held-out, never chosen on; --songs adds the
hat recall and F of the song corpus (songs.py), its halves apart.
"""
import argparse
import hashlib
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.realpath(os.path.join(HERE, "../.."))
sys.path.insert(0, HERE)
import bass_pad as P  # noqa: E402
import corpus as C  # noqa: E402
import scoring as S  # noqa: E402
import song_hits as H  # noqa: E402
import songs as SONGS  # noqa: E402

TOOL = "tavrik_bench_hat_gate"
GAP_S = 0.02  # label_hits keeps the more probable of two hats closer than this
TOP_LEVELS = [None, -10.6, -10.4, -10.3, -10.2, -10.0, -9.8, -9.6]
TOP_OVER_MIDS = [None, -4.6, -4.3, -4.0, -3.7]
CHOSEN = (-10.2, -4.0)


def file_hash(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()[:12]


def hats(moments, level, over_mid):
    kept = []
    for t, odds, top_level, top_over_mid in moments:
        if level is not None and top_level < level and (over_mid is None or top_over_mid < over_mid):
            continue
        if kept and t - kept[-1][0] < GAP_S:
            if odds > kept[-1][1]:
                kept[-1] = (t, odds)
            continue
        kept.append((t, odds))
    return [t for t, _ in kept]


def counts(files, level, over_mid):
    """(true, scored hats, hats found, minutes) per group of the files."""
    out = {}
    for group, truth, moments in files:
        est = hats(moments, level, over_mid)
        ref = S.one_per_moment(h[0] for h in truth["hits"] if h[1] == "hat")
        pairs = S.match(ref, est, S.HIT_WINDOW_S)
        got = out.setdefault(group, [0, 0, 0, 0.0])
        got[0] += len(pairs)
        got[1] += len(ref)
        got[2] += len(est) - S.on_unscored(truth, est, pairs)
        got[3] += truth["duration_s"] / 60.0
    return out


def load(tool, folder, names, truth_of, group_of, work, jobs):
    out_dir = os.path.join(work, os.path.basename(folder))
    S.run_tool(tool, None, out_dir, [os.path.join(folder, n + ".wav") for n in names], jobs)
    files = []
    for n in names:
        truth = truth_of(n)
        files.append((group_of(truth), truth, S.load_json(os.path.join(out_dir, n + ".json"))["hats"]))
    return files


def set_of(truth, held_grooves):
    if not truth["held_out"]:
        return "tuning"
    return "held-out grooves" if truth["groove"] in held_grooves else "held-out kits"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--cache", default=C.default_cache())
    ap.add_argument("--jobs", type=int, default=max(1, min(4, os.cpu_count() or 1)))
    ap.add_argument("--held-out", action="store_true", help="also print the held-out kits and grooves")
    ap.add_argument("--songs", nargs="?", const=SONGS.default_cache(), metavar="CACHE",
                    help="also print the hats of the song corpus in CACHE (songs.py)")
    args = ap.parse_args()
    tool = os.path.join(os.path.realpath(args.build), "bench", TOOL)
    if not os.path.exists(tool):
        sys.exit(f"hat_gate: {tool} is missing; build it (scripts/build)")
    # The results are kept by the tool's checksum, as the score keeps analyses.
    work = os.path.join(os.path.realpath(args.build), "accuracy", "hat_gate", file_hash(tool))
    corpus, _ = C.render(os.path.abspath(args.cache), "full", args.jobs)
    manifest = S.load_json(os.path.join(corpus, "manifest.json"))
    held_grooves = set(manifest["held_out_grooves"])
    truth_in = lambda folder: lambda n: S.load_json(os.path.join(folder, n + ".truth.json"))
    sets = lambda t: (set_of(t, held_grooves), t["variant"])
    files = load(tool, corpus, manifest["files"], truth_in(corpus), sets, work, args.jobs)
    alone, alone_names = P.render(os.path.dirname(corpus), corpus, args.jobs)
    files += load(tool, alone, alone_names, truth_in(alone), sets, work, args.jobs)
    if args.songs:
        folder = SONGS.render(os.path.abspath(args.songs), args.jobs)
        names = S.load_json(os.path.join(folder, "manifest.json"))["files"]
        song_truth = lambda n: H.with_hits(n, S.load_json(os.path.join(folder, n + ".truth.json")))
        half = lambda t: ("songs held out" if t["held_out"] else "songs tuning", "song")
        files += load(tool, folder, names, song_truth, half, work, args.jobs)
    shown = [g for g in counts(files, None, None) if args.held_out or not g[0].startswith("held-out")]
    shown.sort(key=lambda g: (g[0].startswith("songs"), g[0] != "tuning", g))
    base = counts(files, None, None)
    f = lambda c: 2.0 * c[0] / (c[1] + c[2]) if c[1] + c[2] else 1.0
    print("hat F against no gate; hats a minute on the bass and pad alone; songs: hat recall and F")
    print(f"{'top level':>10}{'over mid':>9}  " + "  ".join(f"{g[0][:16]} {g[1]}" for g in shown))
    for level in TOP_LEVELS:
        for over_mid in (TOP_OVER_MIDS if level is not None else [None]):
            got = counts(files, level, over_mid)
            cells = []
            for g in shown:
                c = got[g]
                if g[1] == "backing":
                    cells.append(f"{c[2] / c[3]:6.1f}/min")
                elif g[1] == "song":
                    cells.append(f"R {c[0] / c[1]:.3f} F {f(c):.4f}")
                else:
                    cells.append(f"{f(c) - f(base[g]):+.4f}")
            mark = "  <- hat_gate.h" if (level, over_mid) == CHOSEN else ""
            print(f"{'-' if level is None else level:>10}{'-' if over_mid is None else over_mid:>9}  "
                  + "  ".join(f"{cell:>{len(g[0][:16]) + len(g[1]) + 1}}" for cell, g in zip(cells, shown)) + mark)


if __name__ == "__main__":
    main()
