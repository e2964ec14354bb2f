#!/usr/bin/python3
"""Renders a few short grooves (bench/accuracy/corpus.py, the "ci" set: two
Hydrogen kits and a soundfont, drums alone and mixed) and a short song of the
song corpus (bench/accuracy/songs.py), runs the build's analysis on them and
fails when a class's F, the beats' F or the downbeats' F of a file falls under
its floor, when a song without claps gets claps, when drums alone get bass
hits, or when a mix's bass line and pad alone (bench/accuracy/bass_pad.py) get
snares or hats.

usage: floors.py BUILD_DIR
"""
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../bench/accuracy"))
import bass_pad as P  # noqa: E402
import corpus as C  # noqa: E402
import scoring as S  # noqa: E402
import song_hits as H  # noqa: E402
import songs as SONGS  # noqa: E402

# (groove, source, variant) -> the least F of each class (hits within +-30 ms),
# of the beats and of the downbeats (+-70 ms). Only what the analysis already
# does well has a floor, a little under what it reaches. A clap layered with a
# snare (clapsnare) counts for both.
FLOORS = {
    ("house", "h2:TR808EmulationKit", "drums"): dict(kick=0.95, clap=0.95, hat=0.95, beat=0.90, downbeat=0.85),
    ("house", "h2:TR808EmulationKit", "mix"): dict(kick=0.93, clap=0.95, hat=0.95, beat=0.90, downbeat=0.85,
                                                   bass=0.85),
    ("offbeat", "h2:GMRockKit", "drums"): dict(kick=0.95, snare=0.95, hat=0.95),
    ("offbeat", "h2:GMRockKit", "mix"): dict(kick=0.92, snare=0.95, hat=0.95),
    ("clapsnare", "sf:FluidR3_GM", "drums"): dict(kick=0.95, snare=0.95, clap=0.95, hat=0.95, beat=0.95,
                                                  downbeat=0.95),
    ("clapsnare", "sf:FluidR3_GM", "mix"): dict(kick=0.95, snare=0.95, clap=0.95, hat=0.95, beat=0.95, downbeat=0.95),
    ("techno", "sf:FluidR3_GM", "drums"): dict(kick=0.95, hat=0.80, beat=0.95),
    ("techno", "sf:FluidR3_GM", "mix"): dict(kick=0.95, hat=0.80, beat=0.95, downbeat=0.95, bass=0.70),
    # A kit held out of the tuning: under the bass line the networks are sure of
    # none of its kicks, and the track's own model finds them from those named.
    ("techno", "h2:rumpf_kit_z01_h2", "drums"): dict(kick=0.95, hat=0.90, beat=0.95),
    ("techno", "h2:rumpf_kit_z01_h2", "mix"): dict(kick=0.90, beat=0.95),
}
# Songs of the song corpus's tuning set -> the least F of each class: their
# drums sound under the whole song's music.
SONG_FLOORS = {
    # Its snares are no hats.
    "freedoom-freedoom2-D_DOOM2": dict(kick=0.85, snare=0.65, hat=0.55),
    # Most of its kicks are found by the song's own kicks, not by the networks.
    "freedoom-freedoom2-D_DOOM": dict(kick=0.58),
    # Its music's sharp moments are no hats; its snares are heard under it.
    "freedoom-freedoom2-D_STLKS2": dict(snare=0.45, hat=0.90),
}
# Claps a minute on a song with no clap, at most.
FALSE_CLAPS_PER_MIN = 1.0
# Bass hits a minute on drums alone, at most: a hat's click or a kick's tail is no note.
FALSE_BASS_PER_MIN = 1.0
# Hits a minute of each class on a mix's bass line and pad alone, at most: all
# are false. A bass note's attack or a pad's swell is no snare, and few are hats
# (the TR808 house mix's bass draws one hat in its 18 s).
FALSE_ALONE_PER_MIN = dict(snare=1.0, hat=4.0)


def figures(score):
    out = {c: S.f_measure(e["tp"], e["ref"], e["est"]) for c, e in score["classes"].items() if e["ref"]}
    out.update(beat=score["beat_f"], downbeat=score["downbeat_f"])
    bass = score["bass"]
    if bass["ref"]:
        out["bass"] = S.f_measure(bass["tp"], bass["ref"], bass["est"])
    return out


def main():
    build = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "../../build"))
    tool = os.path.join(build, "bench", "tavrik_bench_accuracy")
    corpus, code = C.render(os.path.join(build, "corpus"), "ci", 2)
    if code:
        sys.exit(f"floors: a render was rejected; see {corpus}/manifest.json")
    files = S.load_json(os.path.join(corpus, "manifest.json"))["files"]
    failed = []
    with tempfile.TemporaryDirectory(prefix="tavrik-floors-") as out:
        S.run_tool(tool, "analyze", out, [os.path.join(corpus, f + ".wav") for f in files], 2)
        scores = S.score_corpus(corpus, files, out, None)
        alone, alone_files = P.render(os.path.dirname(corpus), corpus, 2)
        alone_out = os.path.join(out, "alone")
        os.makedirs(alone_out)
        S.run_tool(tool, "analyze", alone_out, [os.path.join(alone, f + ".wav") for f in alone_files], 2)
        alone_scores = S.score_corpus(alone, alone_files, alone_out, None)
        songs = os.path.join(out, "songs")
        os.makedirs(songs)
        for name in SONG_FLOORS:
            _, why = SONGS.render_one((name, name.split("-")[0], H.bodies()[name], songs))
            if why:
                failed.append(f"{name}: {why}")
                continue
            S.run_tool(tool, "analyze", songs, [os.path.join(songs, name + ".wav")], 1)
            truth = H.with_hits(name, S.load_json(os.path.join(songs, name + ".truth.json")))
            got = figures(S.score_file(truth, S.load_json(os.path.join(songs, name + ".json")), None))
            for what, floor in SONG_FLOORS[name].items():
                mark = "" if got.get(what, 0.0) >= floor else "   BELOW"
                print(f"{name:<44}{what:<10}{got.get(what, 0.0):6.3f}  floor {floor:.2f}{mark}")
                if mark:
                    failed.append(f"{name}: {what} F {got.get(what, 0.0):.3f} under {floor:.2f}")
    seen = set()
    for name, s in sorted(scores.items()):
        t = s["truth"]
        key = (t["groove"], t["source"], t["variant"])
        seen.add(key)
        floors = FLOORS.get(key)
        if floors is None:
            failed.append(f"{name}: no floors for {key}")
            continue
        got = figures(s)
        for what, floor in floors.items():
            mark = "" if got.get(what, 0.0) >= floor else "   BELOW"
            print(f"{name:<44}{what:<10}{got.get(what, 0.0):6.3f}  floor {floor:.2f}{mark}")
            if mark:
                failed.append(f"{name}: {what} F {got.get(what, 0.0):.3f} under {floor:.2f}")
        clap = s["classes"]["clap"]
        if clap["ref"] == 0:
            per_min = clap["est"] / s["minutes"]
            limit = "no limit" if FALSE_CLAPS_PER_MIN is None else f"at most {FALSE_CLAPS_PER_MIN:g}"
            print(f"{name:<44}{'claps/min':<10}{per_min:6.1f}  {limit}")
            if FALSE_CLAPS_PER_MIN is not None and per_min > FALSE_CLAPS_PER_MIN:
                failed.append(f"{name}: {per_min:.1f} claps a minute on a song without one")
        if t["variant"] == "drums":
            per_min = s["bass"]["est"] / s["minutes"]
            print(f"{name:<44}{'bass/min':<10}{per_min:6.1f}  at most {FALSE_BASS_PER_MIN:g}")
            if per_min > FALSE_BASS_PER_MIN:
                failed.append(f"{name}: {per_min:.1f} bass hits a minute on drums alone")
    failed += [f"{k}: not rendered" for k in FLOORS if k not in seen]
    if not alone_scores:
        failed.append("no bass line and pad rendered alone")
    for name, s in sorted(alone_scores.items()):
        for what, limit in FALSE_ALONE_PER_MIN.items():
            per_min = s["classes"][what]["est"] / s["minutes"]
            print(f"{name:<44}{what + '/min':<10}{per_min:6.1f}  at most {limit:g}")
            if per_min > limit:
                failed.append(f"{name}: {per_min:.1f} {what}s a minute on the bass line and pad alone")
    for f in failed:
        print(f"floors: {f}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
