"""The tuning grooves of the corpus again with their hats quieter against the
rest, so that the hit classes learn hats whose top sits as low against the
track as a kit they have not heard may hold it, and not only the levels the
tuning kits give them.

Each groove is rendered again from its pattern as the corpus renders it, row by
row, and every row is checked against its truth as there; the hat rows are then
summed HAT_GAINS_DB lower, one gain a groove in turn, while the bass and pad keep
the level the corpus gives them against the full drums. The renders go to
<cache>/quiet_hats-<corpus>-<version>/, beside the corpus and never into it,
where the version is a hash of this file and the recipe; manifest.json, written
last, lists them.
"""
import hashlib
import json
import multiprocessing
import os
import sys
import tempfile

import numpy as np

import corpus as C
import grooves as G
import scoring as S

DRUMS = "__drums"
HAT_GAINS_DB = (6.0, 10.0, 14.0, 18.0)
MAX_MOVE_S = 0.0005  # a rendered-again hit this far from the corpus's truth rejects the groove


def stems_of(groove, source, seq, notes, frames):
    """Row -> samples of each drum row, bass and pad, placed as the corpus places them."""
    with tempfile.TemporaryDirectory(prefix="tavrik-quiet-hats-") as work:
        env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=work, XDG_DATA_HOME=work)
        env.pop("DISPLAY", None)
        if source.startswith("h2:"):
            stems = C.render_h2(source[3:], groove, len(seq), notes, frames, work, env)
            stems.update(C.render_sf(G.MIX_SOUNDFONT, groove, seq, [], frames, work, env))
        else:
            stems = C.render_sf(source[3:], groove, seq, notes, frames, work, env)
    lead = np.zeros((int(round(C.LEAD_S * C.RATE)), 2))
    return {r: C.fit(np.concatenate([lead, x]), frames) for r, x in stems.items()}


def make(job):
    """Writes one groove's drums and mix with quieter hats; a row that fails its check skips the groove."""
    truth_path, path, gain_db = job
    truth = S.load_json(truth_path)
    groove = G.GROOVES[truth["groove"]]
    seq = C.bars_of(groove, truth["bars"])
    notes = C.notes_of(groove, seq, G.rows_of(truth["source"]))
    tick_s = C.tick_seconds(groove)
    frames = int(round(truth["duration_s"] * C.RATE))
    try:
        stems = stems_of(groove, truth["source"], seq, notes, frames)
        bass, pad = stems.pop("bass"), stems.pop("pad")
        hits = []
        for row, x in stems.items():
            times = [C.LEAD_S + t * tick_s for t, r, _ in notes if r == row]
            delay_ms, _ = C.check_row(row, x, times)
            hits += [[round(C.LEAD_S + t * tick_s + delay_ms / 1000.0, 6), G.ROW_CLASS[row], row, round(v, 3)]
                     for t, r, v in notes if r == row]
        if len(hits) != len(truth["hits"]) or any(abs(a[0] - b[0]) > MAX_MOVE_S or a[1:3] != b[1:3]
                                                  for a, b in zip(sorted(hits), truth["hits"])):
            raise RuntimeError("the hits rendered again are not the corpus's")
    except (RuntimeError, ValueError) as e:
        return f"{os.path.basename(path)}: rejected: {e}"
    rms = lambda x: float(np.sqrt(np.mean(x ** 2))) or 1.0
    full = sum(stems.values())
    gain = 10.0 ** (-gain_db / 20.0)
    drums = sum(x * (gain if G.ROW_CLASS[r] == "hat" else 1.0) for r, x in stems.items())
    mix = drums + bass * (C.BASS_RMS_RATIO * rms(full) / rms(bass)) + pad * (C.PAD_RMS_RATIO * rms(full) / rms(pad))
    for variant, x in (("drums", drums), ("mix", mix)):
        stem = f"{path}__{variant}"
        C.write_wav(stem + ".wav", x * (C.PEAK / (float(np.abs(x).max()) or 1.0)))
        with open(stem + ".truth.json.part", "w") as f:
            json.dump(dict(truth, hits=sorted(hits), variant=variant, has_bass=variant == "mix",
                           hat_gain_db=gain_db), f)
        os.replace(stem + ".truth.json.part", stem + ".truth.json")
    return None


def version():
    h = hashlib.sha256(repr(HAT_GAINS_DB).encode())
    with open(os.path.abspath(__file__), "rb") as f:
        h.update(f.read())
    return h.hexdigest()[:12]


def render(cache, corpus, names, jobs):
    """(folder, names) of the quiet-hat renders of the tuning drums among `names`, rendered when missing."""
    def render_all(folder):
        drums = sorted(n for n in names if n.endswith(DRUMS))
        todo = [(os.path.join(corpus, n + ".truth.json"), os.path.join(folder, n[:-len(DRUMS)] + "__quiet"),
                 HAT_GAINS_DB[k % len(HAT_GAINS_DB)]) for k, n in enumerate(drums)]
        print(f"quiet_hats: rendering {len(todo)} into {folder} ({jobs} at a time)", file=sys.stderr, flush=True)
        with multiprocessing.Pool(max(1, jobs)) as pool:
            rejected = [r for r in pool.map(make, todo, chunksize=1) if r]
        for r in rejected:
            print(f"quiet_hats: {r}", file=sys.stderr)
        files = [os.path.basename(p) + f"__{v}" for _, p, _ in todo for v in ("drums", "mix")
                 if os.path.exists(p + f"__{v}.truth.json")]
        return {"files": files, "rejected": rejected}

    folder = os.path.join(cache, f"quiet_hats-{os.path.basename(corpus)}-{version()}")
    return folder, S.rendered_once(folder, render_all)
