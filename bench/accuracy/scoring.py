"""Scores analyses of the corpus against its truth, as the field scores them:
drum hits one to one per class within +-30 ms (precision, recall, F), beats and
downbeats within +-70 ms with the first 5 s left out (F)."""
import fcntl
import json
import os
import subprocess
import sys

HIT_WINDOW_S = 0.030
BEAT_WINDOW_S = 0.070
BEAT_SKIP_S = 5.0
# Two rows of one class this close (a closed and an open hat on one step) are one hit.
SAME_HIT_S = 0.005
# A second kick detection this soon after a kick that was found is the same kick twice.
DOUBLE_KICK_S = 0.100
CLASSES = ["kick", "snare", "clap", "hat"]
# The analysis's hit kinds scored as each class.
KIND_CLASS = {"kick": "kick", "snare": "snare", "clap": "clap", "hat": "hat"}


def match(ref, est, window):
    """Pairs (ref index, est index) of a one-to-one matching within the window.
    On sorted times a walk that pairs the earliest candidates finds as many
    pairs as any matching can."""
    pairs, i, j = [], 0, 0
    while i < len(ref) and j < len(est):
        d = est[j] - ref[i]
        if abs(d) <= window:
            pairs.append((i, j))
            i += 1
            j += 1
        elif d < 0:
            j += 1
        else:
            i += 1
    return pairs


def one_per_moment(times):
    """Sorted times with those within SAME_HIT_S of the one before dropped."""
    out = []
    for t in sorted(times):
        if not out or t - out[-1] > SAME_HIT_S:
            out.append(t)
    return out


def f_measure(tp, n_ref, n_est):
    return 2.0 * tp / (n_ref + n_est) if n_ref + n_est else 1.0


def beat_f(ref, est):
    ref = [t for t in ref if t >= BEAT_SKIP_S]
    est = [t for t in est if t >= BEAT_SKIP_S]
    return f_measure(len(match(ref, est, BEAT_WINDOW_S)), len(ref), len(est))


def on_unscored(truth, est, pairs):
    """How many of the hits found, matched to no true hit, fall on a drum the
    truth does not score (a song's toms and cymbals): they are not false."""
    unscored = truth.get("unscored")
    if not unscored:
        return 0
    used = {j for _, j in pairs}
    return len(match(unscored, [t for j, t in enumerate(est) if j not in used], HIT_WINDOW_S))


def score_file(truth, analysis, reference):
    """Counts and figures of one file."""
    out = {"minutes": truth["duration_s"] / 60.0, "classes": {}}
    hits = analysis.get("hits", [])
    for c in CLASSES:
        ref = one_per_moment(h[0] for h in truth["hits"] if h[1] == c)
        est = sorted(h["t"] for h in hits if KIND_CLASS.get(h["kind"]) == c)
        pairs = match(ref, est, HIT_WINDOW_S)
        entry = {"tp": len(pairs), "ref": len(ref), "est": len(est) - on_unscored(truth, est, pairs)}
        if c == "kick":
            entry["offsets_ms"] = [(est[j] - ref[i]) * 1000.0 for i, j in pairs]
            found = [ref[i] for i, _ in pairs]
            used = {j for _, j in pairs}
            entry["doubles"] = sum(1 for j, t in enumerate(est) if j not in used
                                   and any(0 < t - r <= DOUBLE_KICK_S for r in found))
            bass = truth.get("bass_notes", []) if truth.get("has_bass") else []
            entry["on_bass"] = sum(1 for j, t in enumerate(est) if j not in used
                                   and any(abs(t - b) <= HIT_WINDOW_S for b in bass))
        out["classes"][c] = entry
    notes = sorted(truth.get("bass_notes", [])) if truth.get("has_bass") else []
    bass = sorted(h["t"] for h in hits if h["kind"] == "bass")
    out["bass"] = {"tp": len(match(notes, bass, HIT_WINDOW_S)), "ref": len(notes), "est": len(bass)}
    beats = analysis.get("beats", [])
    out["beat_f"] = beat_f(truth["beats"], [b["t"] for b in beats])
    out["downbeat_f"] = beat_f(truth["downbeats"], [b["t"] for b in beats if b["n"] == 1])
    if reference is not None:
        out["qm_beat_f"] = beat_f(truth["beats"], reference["beats"])
        out["qm_downbeat_f"] = beat_f(truth["downbeats"], reference["downbeats"])
    return out


def pooled(scores):
    """Figures of a group of files: hits pooled over the files, beats averaged."""
    g = {"files": len(scores)}
    for c in CLASSES:
        tp = sum(s["classes"][c]["tp"] for s in scores)
        ref = sum(s["classes"][c]["ref"] for s in scores)
        est = sum(s["classes"][c]["est"] for s in scores)
        g[c] = {"p": tp / est if est else (1.0 if not ref else 0.0), "r": tp / ref if ref else 1.0,
                "f": f_measure(tp, ref, est), "ref": ref, "est": est}
    none = lambda c: [s for s in scores if s["classes"][c]["ref"] == 0]
    per_minute = lambda c, group: (sum(s["classes"][c]["est"] for s in group) / sum(s["minutes"] for s in group)
                                   if group else None)
    tp, ref, est = (sum(s["bass"][k] for s in scores) for k in ("tp", "ref", "est"))
    g["bass"] = {"p": tp / est if est else None, "r": tp / ref if ref else None,
                 "f": f_measure(tp, ref, est) if ref else None}
    without = [s for s in scores if s["bass"]["ref"] == 0]
    g["false_bass_min"] = (sum(s["bass"]["est"] for s in without) / sum(s["minutes"] for s in without)
                           if without else None)
    g["false_claps_min"] = per_minute("clap", none("clap"))
    g["false_kicks_min"] = per_minute("kick", none("kick"))
    offsets = sorted(abs(o) for s in scores for o in s["classes"]["kick"]["offsets_ms"])
    g["kick_offset_median_ms"] = offsets[int(0.5 * (len(offsets) - 1))] if offsets else None
    g["kick_offset_p95_ms"] = offsets[int(0.95 * (len(offsets) - 1))] if offsets else None
    g["kick_doubles"] = sum(s["classes"]["kick"]["doubles"] for s in scores)
    g["kicks_on_bass"] = sum(s["classes"]["kick"]["on_bass"] for s in scores)
    for k in ("beat_f", "downbeat_f", "qm_beat_f", "qm_downbeat_f"):
        vals = [s[k] for s in scores if k in s]
        g[k] = sum(vals) / len(vals) if vals else None
    return g


def load_json(path):
    with open(path) as f:
        return json.load(f)


def rendered_once(folder, render):
    """The files that folder/manifest.json lists; while it is missing, render(folder)
    writes the files and returns the manifest, one process at a time."""
    manifest = os.path.join(folder, "manifest.json")
    os.makedirs(os.path.dirname(folder), exist_ok=True)
    with open(folder + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(manifest):
            os.makedirs(folder, exist_ok=True)
            with open(manifest + ".part", "w") as f:
                json.dump(render(folder), f, indent=1)
            os.replace(manifest + ".part", manifest)
    return load_json(manifest)["files"]


def run_tool(tool, mode, out_dir, wavs, jobs, env=None):
    """Runs a tool (the accuracy tool in a mode, or with mode None the hit features
    tool) on the files that have no result yet, `jobs` at a time, with `env`
    (NAME=VALUE strings) added to its environment."""
    todo = [w for w in wavs if not os.path.exists(os.path.join(out_dir, os.path.basename(w)[:-4] + ".json"))]
    if not todo:
        return
    os.makedirs(out_dir, exist_ok=True)
    jobs = max(1, min(jobs, len(todo)))
    print(f"score: {mode or 'features'} of {len(todo)} files with {tool} ({jobs} at a time)", file=sys.stderr,
          flush=True)
    head = [tool] + ([mode] if mode else []) + [out_dir]
    run_env = dict(os.environ, **dict(e.split("=", 1) for e in env or []))
    procs = [subprocess.Popen(head + todo[k::jobs], env=run_env) for k in range(jobs)]
    failed = [p for p in procs if p.wait() != 0]
    if failed:
        sys.exit(f"score: {tool} {mode or ''} failed")


def score_corpus(corpus, files, results_dir, reference_dir):
    """File name -> its scores."""
    out = {}
    for name in files:
        truth = load_json(os.path.join(corpus, name + ".truth.json"))
        analysis = load_json(os.path.join(results_dir, name + ".json"))
        ref_path = os.path.join(reference_dir, name + ".json") if reference_dir else None
        reference = load_json(ref_path) if ref_path and os.path.exists(ref_path) else None
        out[name] = dict(score_file(truth, analysis, reference), truth=truth)
    return out
