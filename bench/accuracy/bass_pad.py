"""The bass line and pad of each mix of the corpus alone, with no drums, so that
the score can count the hits the analysis finds where there are none.

The generator renders them again (fluidsynth is deterministic) and they are
fitted to the mix beside its drums render by least squares, so each sits at the
level the mix holds it. The mix less its drums at one fitted scale would keep
some drums in. The synthesised renders (synth_corpus.py) are made again exactly
as their mix holds them. The renders go to <cache>/bass_and_pad-<corpus>-<version>/,
beside the corpus and never into it, where the version is a hash of this file;
manifest.json, written last, lists them. Their truth is the mix's with no hits.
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
import layers as L
import scoring as S
import synth_corpus as SC

DRUMS, MIX, ALONE = "__drums", "__mix", "__backing"
# A fit this far above the two files' rounding (in dB under the mix) is no fit.
MAX_RESIDUAL_DB = -60.0


def parts(truth, frames):
    """(bass, pad): the generator's renders of the mix's bass line and pad, placed as in the mix."""
    groove = G.GROOVES[truth["groove"]]
    seq = C.bars_of(groove, truth["bars"])
    source = truth["source"]
    with tempfile.TemporaryDirectory(prefix="tavrik-bass-pad-") as work:
        env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=work, XDG_DATA_HOME=work)
        env.pop("DISPLAY", None)
        if G.backing_apart(source):
            stems = C.render_sf(G.MIX_SOUNDFONT, groove, seq, [], frames, work, env)
        else:
            # The drums are rendered too: they come first in the one run and so place the bass and pad.
            notes = C.notes_of(groove, seq, G.rows_of(source))
            stems = C.render_sf(source[3:], groove, seq, notes, frames, work, env)
    lead = np.zeros((int(round(C.LEAD_S * C.RATE)), 2))
    return tuple(C.fit(np.concatenate([lead, stems[p]]), frames) for p in ("bass", "pad"))


def alone(corpus, mix):
    """(samples, rate, truth) of the bass and pad of the mix render `mix` at the levels the mix holds them."""
    truth = S.load_json(os.path.join(corpus, mix + ".truth.json"))
    if SC.family_of(truth["source"]):
        return SC.alone_of(truth), C.RATE, dict(truth, hits=[], variant="backing")
    x, rate = L.read(os.path.join(corpus, mix + ".wav"))
    d, _ = L.read(os.path.join(corpus, mix[:-len(MIX)] + DRUMS + ".wav"))
    bass, pad = parts(truth, len(x))
    basis = np.stack([d.ravel(), bass.ravel(), pad.ravel()], axis=1)
    scale, *_ = np.linalg.lstsq(basis, x.ravel(), rcond=None)
    out = scale[1] * bass + scale[2] * pad
    residual = x - scale[0] * d - out
    level_db = 10 * np.log10(max(float((residual ** 2).sum()), 1e-30) / max(float((x ** 2).sum()), 1e-30))
    if level_db > MAX_RESIDUAL_DB:
        raise RuntimeError(f"{mix}: the bass and pad rendered again fit the mix only to {level_db:.1f} dB")
    return out, rate, dict(truth, hits=[], variant="backing")


def make(job):
    corpus, mix, path = job
    x, _, truth = alone(corpus, mix)
    C.write_wav(path + ".wav", x)
    with open(path + ".truth.json.part", "w") as f:
        json.dump(truth, f)
    os.replace(path + ".truth.json.part", path + ".truth.json")


def version():
    with open(os.path.abspath(__file__), "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()[:12]


def render(cache, corpus, jobs):
    """(folder, names) of the bass and pad of every mix of the corpus, rendered unless they are there already."""
    def render_all(folder):
        have = set(S.load_json(os.path.join(corpus, "manifest.json"))["files"])
        mixes = sorted(n for n in have if n.endswith(MIX) and n[:-len(MIX)] + DRUMS in have)
        todo = [(corpus, n, os.path.join(folder, n[:-len(MIX)] + ALONE)) for n in mixes
                if not os.path.exists(os.path.join(folder, n[:-len(MIX)] + ALONE + ".truth.json"))]
        if todo:
            print(f"bass_pad: rendering {len(todo)} into {folder} ({jobs} at a time)", file=sys.stderr, flush=True)
            with multiprocessing.Pool(max(1, jobs)) as pool:
                pool.map(make, todo, chunksize=1)
        return {"files": [n[:-len(MIX)] + ALONE for n in mixes]}

    folder = os.path.join(cache, f"bass_and_pad-{os.path.basename(corpus)}-{version()}")
    return folder, S.rendered_once(folder, render_all)
