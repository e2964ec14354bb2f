#!/usr/bin/python3
"""The drum sources of the accuracy corpora, each one a unit to hold out: every
Hydrogen kit (h2:NAME) and General MIDI soundfont (sf:NAME) of corpus.py's
full set, and every synthesis family (syn:FAMILY) of synth_corpus.py's synth
set. A model measured on a source must have been trained without all of it.

  sources.py                            one line a source: name, kind, set, file name, and
                                        "held-out" for the kits the old split never tuned on
  sources.py --files SOURCE [--set S]   the corpus files of the source, one "FOLDER/NAME" a line
  sources.py --train-without SOURCE [--set full,synth]
                                        the corpus files to train on with SOURCE held out: every
                                        other source's, less the held-out grooves; one
                                        "FOLDER/NAME" a line (NAME.wav, NAME.truth.json)

Sets default to every set that renders the source. Renders the corpora when the
cache lacks them (as bench/accuracy/score does), in --cache or the default cache.
"""
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import corpus as C  # noqa: E402
import drum_synth as D  # noqa: E402
import grooves as G  # noqa: E402
import scoring as S  # noqa: E402

KINDS = {"h2": "hydrogen kit", "sf": "soundfont", "syn": "synthesis family"}
# The set that renders each kind of source.
SET_OF_KIND = {"h2": "full", "sf": "full", "syn": "synth"}


def all_sources():
    return G.sources() + [f"syn:{f}" for f in D.FAMILIES]


def kind(source):
    return KINDS.get(source.split(":", 1)[0], "other")


def set_of(source):
    return SET_OF_KIND[source.split(":", 1)[0]]


def file_name(source):
    """The source as a file or folder name: h2:GMRockKit -> h2-GMRockKit."""
    return source.replace(":", "-").replace(" ", "_").replace("/", "_")


def files_of(folder, wanted):
    """Names of the corpus folder's files whose source is in `wanted` (a predicate)."""
    names = S.load_json(os.path.join(folder, "manifest.json"))["files"]
    return [n for n in names if wanted(S.load_json(os.path.join(folder, n + ".truth.json")))]


def training_files(folders, held_out):
    """(folder, name) of every file of the folders to train on with `held_out` out:
    its own files and the held-out grooves' files are never read."""
    out = []
    for folder in folders:
        manifest = S.load_json(os.path.join(folder, "manifest.json"))
        grooves = set(manifest["held_out_grooves"])
        out += [(folder, n) for n in files_of(folder, lambda t: t["source"] != held_out and t["groove"] not in grooves)]
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--files", metavar="SOURCE")
    ap.add_argument("--train-without", metavar="SOURCE")
    ap.add_argument("--set", help="comma-separated corpus sets")
    ap.add_argument("--cache", default=C.default_cache())
    ap.add_argument("--jobs", type=int, default=max(1, min(4, os.cpu_count() or 1)))
    args = ap.parse_args()
    known = all_sources()
    wanted = args.files or args.train_without
    if wanted and wanted not in known:
        sys.exit(f"sources: no source {wanted}; sources.py lists them")
    if not wanted:
        for s in known:
            held = "held-out" if s in G.HELD_OUT_SOURCES else ""
            print(f"{s}\t{kind(s)}\t{set_of(s)}\t{file_name(s)}\t{held}".rstrip())
        return
    sets = args.set.split(",") if args.set else ([set_of(wanted)] if args.files else ["full", "synth"])
    folders = [C.render(os.path.abspath(args.cache), w, args.jobs)[0] for w in sets]
    if args.files:
        for folder in folders:
            for n in files_of(folder, lambda t: t["source"] == wanted):
                print(os.path.join(folder, n))
        return
    for folder, n in training_files(folders, wanted):
        print(os.path.join(folder, n))


if __name__ == "__main__":
    main()
