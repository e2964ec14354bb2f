"""Scores beats and bars on the song corpus (songs.py): beat and downbeat F
within +-70 ms per song and per set, ours beside the reference tracker's, and
where each grid sits against the truth: on the beat, half a beat off, a
quarter off, at another octave of the tempo, or at another tempo; and the
drum hits per class within +-30 ms (song_hits.py) per set."""
import math
import os

import numpy as np

import scoring as S
import song_hits as H

SAME_TEMPO = 0.06       # a period this near the truth's is the same tempo
PHASE_SLACK = 0.125     # of a beat: a grid this near a phase sits on it
MIN_CONSISTENCY = 0.5   # phases less bunched than this follow no one grid
OCTAVES = {2.0: "double", 0.5: "half tempo"}
GRIDS = ["on", "half", "quarter", "double", "half tempo", "other"]


def grid_of(truth_beats, beats):
    """Where a grid of beats sits against the true beats (one of GRIDS), and
    for a grid on the beat, which true beat of the bar its downbeats fall on."""
    ref = np.asarray([t for t in truth_beats if t >= S.BEAT_SKIP_S])
    est = np.asarray([t for t in beats if ref.size and ref[0] <= t <= ref[-1]])
    if ref.size < 8 or est.size < 8:
        return "other"
    ratio = float(np.median(np.diff(ref)) / np.median(np.diff(est)))
    for octave, name in OCTAVES.items():
        if abs(ratio / octave - 1.0) < SAME_TEMPO:
            return name
    if abs(ratio - 1.0) >= SAME_TEMPO:
        return "other"
    k = np.clip(np.searchsorted(ref, est, side="right") - 1, 0, ref.size - 2)
    phase = (est - ref[k]) / (ref[k + 1] - ref[k])
    z = np.exp(2j * math.pi * phase).mean()
    if abs(z) < MIN_CONSISTENCY:
        return "other"
    p = (math.atan2(z.imag, z.real) / (2 * math.pi)) % 1.0
    if min(p, 1.0 - p) <= PHASE_SLACK:
        return "on"
    return "half" if abs(p - 0.5) <= PHASE_SLACK else "quarter"


def bar_shift(truth, downbeats):
    """The most common number of beats (0-3) from each true downbeat to the
    estimated downbeat after it, None without downbeats."""
    ref = np.asarray(truth["beats"])
    down = set(np.round(truth["downbeats"], 6))
    counts = [0, 0, 0, 0]
    for t in downbeats:
        i = int(np.argmin(np.abs(ref - t)))
        if t < S.BEAT_SKIP_S or abs(ref[i] - t) > S.BEAT_WINDOW_S:
            continue
        back = next((j for j in range(4) if i - j >= 0 and round(float(ref[i - j]), 6) in down), None)
        if back is not None:
            counts[back] += 1
    return int(np.argmax(counts)) if sum(counts) else None


def score_song(truth, analysis, reference):
    beats = analysis.get("beats", [])
    ours = [b["t"] for b in beats]
    ours_down = [b["t"] for b in beats if b["n"] == 1]
    out = {"beat_f": S.beat_f(truth["beats"], ours), "downbeat_f": S.beat_f(truth["downbeats"], ours_down),
           "grid": grid_of(truth["beats"], ours), "bar": bar_shift(truth, ours_down),
           "bpm": analysis.get("bpm")}
    if reference is not None:
        out.update(qm_beat_f=S.beat_f(truth["beats"], reference["beats"]),
                   qm_downbeat_f=S.beat_f(truth["downbeats"], reference["downbeats"]),
                   qm_grid=grid_of(truth["beats"], reference["beats"]),
                   qm_bar=bar_shift(truth, reference["downbeats"]))
    return out


def score_songs(corpus, files, results_dir, reference_dir):
    out = {}
    for name in files:
        truth = S.load_json(os.path.join(corpus, name + ".truth.json"))
        analysis = S.load_json(os.path.join(results_dir, name + ".json"))
        ref_path = os.path.join(reference_dir, name + ".json")
        reference = S.load_json(ref_path) if os.path.exists(ref_path) else None
        with_hits = truth if "hits" in truth else H.with_hits(name, truth)
        out[name] = dict(score_song(truth, analysis, reference), truth=truth,
                         hits=S.score_file(with_hits, analysis, None))
    return out


def set_name(truth):
    """A named set's name (music_sets.py), else the song corpus's half."""
    return truth.get("set") or ("held-out" if truth["held_out"] else "tuning")


def package_name(name, truth):
    """A fretsonfire song's package (its file name's second field, e.g.
    "fretsonfire sectoid"), so that one package can be studied and the others
    judged; None for every other song."""
    if truth.get("set") != "fretsonfire" or not name.startswith("fof-"):
        return None
    return "fretsonfire " + name.split("-")[1]


def set_groups(scores):
    """(label, names) of each set, each fretsonfire package after its set, and
    all of them together where there are several sets."""
    named = sorted({set_name(s["truth"]) for s in scores.values()}, key=lambda n: (n != "tuning", n))
    groups = []
    for group in named:
        groups.append((group, [n for n in scores if set_name(scores[n]["truth"]) == group]))
        packages = sorted({package_name(n, scores[n]["truth"]) for n in groups[-1][1]} - {None})
        for package in packages if len(packages) > 1 else []:
            groups.append((package, [n for n in scores if package_name(n, scores[n]["truth"]) == package]))
    return groups + ([("all", list(scores))] if len(named) > 1 else [])


def fmt(v, spec=".2f"):
    return "-" if v is None else format(v, spec)


def print_songs(label_scores):
    """Per song, then per set: beat and downbeat F and grids of each build and the reference."""
    first = label_scores[0][1]
    print("\n== songs: beat F, downbeat F (+-70 ms, from 5 s); grid against the truth; bar: beats from the true"
          " downbeat to ours")
    head = f"{'song':<44}{'set':<16}{'bpm':>6}"
    for label, _ in label_scores + [("qm-dsp", None)]:
        head += f"  {label[:7] + ' beat/down grid bar':<29}"
    print(head)
    for name in sorted(first, key=lambda n: (set_name(first[n]["truth"]), n)):
        t = first[name]["truth"]
        line = f"{name[:43]:<44}{set_name(t):<16}{t['bpm']:>6.1f}"
        for _, scores in label_scores:
            s = scores[name]
            line += f"  {fmt(s['beat_f'])}/{fmt(s['downbeat_f'])} {s['grid']:<10} {str(s['bar']):<5}"
        s = first[name]
        if "qm_beat_f" in s:
            line += f"  {fmt(s['qm_beat_f'])}/{fmt(s['qm_downbeat_f'])} {s['qm_grid']:<10} {str(s['qm_bar']):<5}"
        print(line)
    print("\n== song sets: mean beat F, downbeat F; songs per grid; songs on the beat with the bar shifted")
    print(f"{'set':<20}{'songs':>6}  {'build':<8}{'beat':>6}{'down':>6}  " + "".join(f"{g:>11}" for g in GRIDS)
          + f"{'bar off':>9}")
    for group, names in set_groups(first):
        rows = [(label, [scores[n] for n in names], "") for label, scores in label_scores]
        rows.append(("qm-dsp", [first[n] for n in names if "qm_beat_f" in first[n]], "qm_"))
        for label, group_scores, key in rows:
            if not group_scores:
                continue
            mean = lambda k: sum(s[k] for s in group_scores) / len(group_scores)
            grids = [s[key + "grid"] for s in group_scores]
            shifted = sum(1 for s in group_scores if s[key + "grid"] == "on" and s[key + "bar"] not in (0, None))
            print(f"{group[:20]:<20}{len(names):>6}  {label[:7]:<8}{mean(key + 'beat_f'):>6.2f}"
                  f"{mean(key + 'downbeat_f'):>6.2f}  " + "".join(f"{grids.count(g):>11}" for g in GRIDS)
                  + f"{shifted:>9}")


def print_song_hits(label_scores):
    """Per set: each class's precision, recall and F, false claps and kicks a minute on songs without them."""
    first = label_scores[0][1]
    print("\n== song sets: hits (precision recall F, +-30 ms; toms, cymbals, side stick and percussion not scored)")
    print(f"{'set':<20}{'songs':>6}  {'build':<8}" + "".join(f"{c + ' P/R/F':<17}" for c in S.CLASSES)
          + f"{'fclap/m':>8}{'fkick/m':>8}{'kick2x':>7}{'k50ms':>6}{'k95ms':>6}")
    for group, names in set_groups(first):
        for label, scores in label_scores:
            g = S.pooled([scores[n]["hits"] for n in names])
            print(f"{group[:20]:<20}{len(names):>6}  {label[:7]:<8}"
                  + "".join(f"{g[c]['p']:.2f} {g[c]['r']:.2f} {g[c]['f']:.2f}   " for c in S.CLASSES)
                  + f"{fmt(g['false_claps_min'], '.1f'):>8}{fmt(g['false_kicks_min'], '.1f'):>8}{g['kick_doubles']:>7}"
                  + f"{fmt(g['kick_offset_median_ms'], '.1f'):>6}{fmt(g['kick_offset_p95_ms'], '.1f'):>6}")
