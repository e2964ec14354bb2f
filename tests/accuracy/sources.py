#!/usr/bin/python3
"""Checks the synthesised sources of the accuracy corpus (bench/accuracy/
synth_corpus.py) where a fault would make every figure on them wrong:

- a render is the same from its seed, and every family, kit and treatment of
  the short set renders;
- each hit's truth is where its sound starts: nothing sounds in the moments
  before a groove's first hit, and a drum row rendered alone rises at every
  note of it, however the render was treated;
- the bass and pad alone are the mix less its drums (at the mix's scale),
  so the hits found on them are the mix's false ones, for a synthesised
  kit and for a Hydrogen kit, a soundfont and an unheard kit alike (their
  mixes take the bass and pad from different runs);
- a source held out is never among the files to train on, and every other
  source is.

usage: sources.py
"""
import os
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../bench/accuracy"))
import bass_pad as P  # noqa: E402
import corpus as C  # noqa: E402
import drum_synth as D  # noqa: E402
import grooves as G  # noqa: E402
import layers as L  # noqa: E402
import scoring as S  # noqa: E402
import sources as SOURCES  # noqa: E402
import synth_corpus as SC  # noqa: E402

# Before a groove's first hit the drums are silent: this far ahead of it.
SILENT_AHEAD_S = 0.002
# What counts as silence against the render's peak (16-bit rounding is -96 dB).
SILENT_SHARE = 1e-4
# A row alone passes the corpus's render check (corpus.py check_row: attacks
# shown, few far from the median delay) with its median delay this near 0: the
# check's 0.5 ms blocks over a long kick still ringing at the next one move the
# measured onset by a millisecond or two; a truth off by a sound's lead-in or a
# filter's delay is further.
MOST_DELAY_MS = 2.0
# The mix less the bass and pad found for a sampled source is its drums to
# within this share of the mix's peak: the files' 16-bit rounding and the fit
# of the two levels.
MOST_SAMPLED_REST = 1e-3

failed = []


def check(ok, what):
    print(f"{'ok  ' if ok else 'FAIL'} {what}")
    if not ok:
        failed.append(what)


def main():
    # (groove, family, kit, bars): every family once, the treatments its seeds draw.
    cases = [("breakbeat", f, k, 2) for k, f in enumerate(D.FAMILIES)] + [("house", "shaped", 1, 2),
                                                                          ("clapsnare", "808", 2, 2)]
    for groove, family, kit, bars in cases:
        name = f"{groove} {family} kit {kit}"
        a = SC.rendered(groove, family, kit, bars)
        b = SC.rendered(groove, family, kit, bars)
        check(all(np.array_equal(p, q) for p, q in zip(a[:3], b[:3])) and a[3] == b[3], f"{name}: the same twice")
        drums, mix, alone, truth = a
        first = truth["hits"][0][0]
        before = drums[:int((first - SILENT_AHEAD_S) * C.RATE)]
        check(float(np.abs(before).max(initial=0.0)) <= SILENT_SHARE * float(np.abs(drums).max()),
              f"{name}: nothing sounds before the first hit at {first:.3f} s")
        # The drums file has a level of its own: the mix less the bass and pad is the drums at one scale.
        rest = mix - alone
        scale = float(rest @ drums) / float(drums @ drums)
        check(np.abs(rest - scale * drums).max() <= 1e-9, f"{name}: the bass and pad alone are the mix less its drums")
        for row in sorted({h[2] for h in truth["hits"]}):
            x, _, _, alone_truth = SC.rendered(groove, family, kit, bars, rows={row})
            times = [h[0] for h in alone_truth["hits"]]
            try:
                delay_ms, _ = C.check_row(row, np.repeat(x[:, None], 2, axis=1), times)
                check(abs(delay_ms) <= MOST_DELAY_MS, f"{name}: {row} alone starts {delay_ms:.2f} ms from its notes")
            except RuntimeError as e:
                check(False, f"{name}: {row} alone fails the render check: {e}")
    with tempfile.TemporaryDirectory(prefix="tavrik-sampled-") as folder:
        for source in ("h2:TR808EmulationKit", "sf:TimGM6mb", G.unheard_sources()[0]):
            base, files = C.render_one(("house", source, 1, folder, False))
            if isinstance(files, str):
                check(False, f"{source}: {files}")
                continue
            alone, _, _ = P.alone(folder, base + P.MIX)
            mix, _ = L.read(os.path.join(folder, base + P.MIX + ".wav"))
            drums, _ = L.read(os.path.join(folder, base + P.DRUMS + ".wav"))
            rest = (mix - alone).ravel()
            scale = float(rest @ drums.ravel()) / float(drums.ravel() @ drums.ravel())
            check(np.abs(rest - scale * drums.ravel()).max() <= MOST_SAMPLED_REST * float(np.abs(mix).max()),
                  f"{source}: the bass and pad alone are the mix less its drums")
    with tempfile.TemporaryDirectory(prefix="tavrik-sources-") as cache:
        folder, _ = SC.render(cache, "synth-ci", 2)
        every = {t["source"] for _, t in
                 ((n, S.load_json(os.path.join(folder, n + ".truth.json")))
                  for n in S.load_json(os.path.join(folder, "manifest.json"))["files"])}
        for held in sorted(every):
            kept = {S.load_json(os.path.join(f, n + ".truth.json"))["source"]
                    for f, n in SOURCES.training_files([folder], held)}
            check(kept == every - {held}, f"trained without {held}: {sorted(kept)}")
    for f in failed:
        print(f"sources: {f}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
