"""The grooves, drum kits and soundfonts of the accuracy corpus, as data.

A groove is a list of parts, each a number of bars and one bar's rows: a row is
an instrument and one character per step of the bar (16 steps are 16ths, 32 are
32nds, 12 are 8th triplets). A step is '.' (rest), 'g' (ghost, velocity 0.3),
'o' (0.55), 'x' (0.8), 'X' (1.0) or a digit d (d / 9). Swing moves every second
16th late: `swing` is the share of an 8th that the first 16th of a pair takes
(0.5 is straight). Bass rows use the same steps; the note is the bar's root, or
'5' its fifth and '8' its octave. The pad holds the bar's chord.
"""

# Instrument rows and the class a hit of each row is scored as.
ROW_CLASS = {
    "kick": "kick", "snare": "snare", "clap": "clap", "hat": "hat", "ohat": "hat",
    "tom": "other", "crash": "other", "rim": "other",
}

# Roots (MIDI) of the bars in turn, and the chord over each (semitones above
# the root, voiced an octave and a half up).
PROGRESSION = [(33, (0, 3, 7)), (29, (0, 4, 7)), (36, (0, 4, 7)), (31, (0, 4, 7))]


def bar(**rows):
    return rows


FOUR = "x...x...x...x..."
BACKBEAT = "....x.......x..."
OFF_HATS = "..x...x...x...x."

GROOVES = {
    # Four-on-the-floor house: a clap alone on 2 and 4, open hats on the "and".
    "house": dict(bpm=124, swing=0.5, bass="..x...x5..x...x8", bass_program=38, parts=[
        (12, bar(kick=FOUR, clap=BACKBEAT, hat="o.o.o.o.o.o.o.o.", ohat=OFF_HATS.replace("x", "o")))]),
    # Techno with neither clap nor snare: 16th hats and an open hat on the "and".
    "techno": dict(bpm=130, swing=0.5, bass=".xx..xx..xx..xx.", bass_program=38, parts=[
        (12, bar(kick=FOUR, hat="o..go..go..go..g", ohat=OFF_HATS, rim=".......o......o."))]),
    # Kicks and 16th closed hats only.
    "minimal": dict(bpm=126, swing=0.5, bass="..x...x...x...x.", bass_program=38, parts=[
        (12, bar(kick=FOUR, hat="xoxoxoxoxoxoxoxo"))]),
    # A hat-and-clap breakdown with no kick: in the mix the bass notes are the low end.
    "breakdown": dict(bpm=124, swing=0.5, bass="x..x..x.x..x..x.", bass_program=38, parts=[
        (12, bar(clap=BACKBEAT, hat="xoxoxoxoxoxoxoxo", ohat=OFF_HATS))]),
    # Breakbeat: syncopated kicks, the snare on 2 and 4 with pushes.
    "breakbeat": dict(bpm=132, swing=0.5, bass="x.....x...x..5..", bass_program=33, parts=[
        (12, bar(kick="x.x.......xx....", snare="....x..g.g..x..g", hat="x.x.x.x.x.x.x.x."))]),
    # Half-time trap: the clap on 3, 8th hats with 16th and 32nd rolls.
    "trap": dict(bpm=140, swing=0.5, bass="x.......x..x....", bass_program=38, parts=[
        (3, bar(kick="x......x..x.....", clap="........x.......", hat="x.x.x.x.x.x.x.x.")),
        (1, bar(kick="x......x..x.....", clap="........x.......",
                hat="x...x...x...x...x...x...xxxxxxxx")),
    ] * 3),
    # Drum and bass two-step: kick on 1 and the "and" of 3, snare on 2 and 4.
    "dnb": dict(bpm=174, swing=0.5, bass="x.........x.....", bass_program=38, parts=[
        (16, bar(kick="x.........x.....", snare="....x.......x...", hat="x.x.x.x.x.x.x.x."))]),
    # Swung hip-hop with a lazy kick and a snare backbeat.
    "hiphop": dict(bpm=90, swing=0.625, bass="x......x..x.....", bass_program=33, parts=[
        (8, bar(kick="x......x..x.....", snare=BACKBEAT, hat="x.x.x.x.x.x.x.x."))]),
    # Two-step garage: shuffled 16th hats, the kick skipping beat 3.
    "garage": dict(bpm=132, swing=0.58, bass="x.....x...x.....", bass_program=38, parts=[
        (12, bar(kick="x.........x.....", snare=BACKBEAT, clap=BACKBEAT, hat="oxoxoxoxoxoxoxox"))]),
    # Funk with ghost notes on the snare and 16th hats.
    "funk": dict(bpm=100, swing=0.5, bass="x..5..x.8..x.5..", bass_program=33, parts=[
        (10, bar(kick="x.x.......x..x..", snare="..g.X..g.g..X..g", hat="xoxoxoxoxoxoxoxo"))]),
    # Kicks mostly on the "and" against a snare on 2 and 4.
    "offbeat": dict(bpm=120, swing=0.5, bass="x.....x.......x.", bass_program=38, parts=[
        (12, bar(kick="x.x...x...x...x.", snare=BACKBEAT, hat="oooooooooooooooo"))]),
    # A clap layered with a snare on 2 and 4.
    "clapsnare": dict(bpm=122, swing=0.5, bass="x.x...x.x.x...x.", bass_program=38, parts=[
        (12, bar(kick="x.......x.x.....", snare=BACKBEAT, clap=BACKBEAT, hat="x.x.x.x.x.x.x.x."))]),
    # A snare roll building into a drop, then a house groove with a crash.
    "roll": dict(bpm=128, swing=0.5, bass="..x...x...x...x.", bass_program=38, parts=[
        (2, bar(kick=FOUR, snare="x...x...x...x...")),
        (2, bar(kick=FOUR, snare="x.x.x.x.x.x.x.x.")),
        (2, bar(kick=FOUR, snare="xxxxxxxxxxxxxxxx")),
        (1, bar(snare="3344556677889999")),
        (1, bar(snare="55667788" * 4)),
        (1, bar(kick=FOUR, clap=BACKBEAT, hat=OFF_HATS, crash="x...............")),
        (7, bar(kick=FOUR, clap=BACKBEAT, hat=OFF_HATS)),
    ]),
    # Electro: a broken 808-style kick, clap on 2 and 4, 16th hats.
    "electro": dict(bpm=118, swing=0.5, bass="x.....x...x..x..", bass_program=38, parts=[
        (10, bar(kick="x.....x...x.....", clap=BACKBEAT, hat="xoxoxoxoxoxoxoxo"))]),
}

# Hydrogen kits: folder name and the instrument id that plays each row.
H2_KITS = {
    "GMRockKit": dict(kick=0, snare=2, clap=3, hat=6, ohat=10, tom=7, crash=13, rim=1),
    "TR808EmulationKit": dict(kick=0, snare=2, clap=4, hat=8, ohat=10, tom=6, crash=11, rim=14),
    "ElectricEmpireKit": dict(kick=6, snare=13, clap=18, hat=20, ohat=25, tom=29, rim=12),
    "HardElectro1": dict(kick=0, snare=3, clap=4, hat=6, ohat=10, rim=13),
    "Audiophob": dict(kick=0, snare=4, clap=3, hat=6, ohat=10, tom=7, crash=13, rim=1),
    # Its own samples (The Black Pearl 1.0 is left out: it plays GMRockKit's files).
    "Millo_MultiLayered2": dict(kick=0, snare=4, clap=3, hat=6, ohat=10, tom=7, crash=13, rim=1),
    # Added after the hit networks were trained, and held out: never heard by them.
    "BJA_Pacific": dict(kick=0, snare=1, hat=2, ohat=3, tom=4, crash=6),
    "ColomboAcousticDrumkit": dict(kick=0, snare=12, hat=5, ohat=6, tom=3, crash=9, rim=10),
    "ForzeeStereo": dict(kick=0, snare=4, hat=9, ohat=10, tom=2, crash=20, rim=8),
    "VariBreaks": dict(kick=0, snare=3, hat=9, ohat=11, tom=7),
    "rumpf_kit_z01_h2": dict(kick=0, snare=2, clap=3, hat=6, ohat=10, tom=12, crash=13, rim=1),
    "Millo-Drums_v.1": dict(kick=0, snare=4, clap=3, hat=6, ohat=10, tom=7, crash=13, rim=1),
    "Millo_MultiLayered3": dict(kick=0, snare=4, hat=6, ohat=10, tom=7, crash=13, rim=1),
}

# General MIDI drum notes (channel 10) of each row.
GM_DRUMS = dict(kick=36, snare=38, clap=39, hat=42, ohat=46, tom=45, crash=49, rim=37)

# Soundfonts: name -> the first of these files that is present.
SOUNDFONTS = {
    "FluidR3_GM": ["/usr/share/sounds/sf2/FluidR3_GM.sf2"],
    "MuseScore_General": ["/usr/share/sounds/sf3/MuseScore_General.sf3"],
    "TimGM6mb": ["/usr/share/sounds/sf2/TimGM6mb.sf2"],
}
# Kits that nothing trains or tunes on, the "unheard" set alone plays them
# (corpus.py): Debian's avldrums.lv2-soundfont, acoustic kits as soundfonts
# whose drums are preset 0 of bank 0, so they play on UNHEARD_CHANNEL (a
# melodic channel, 0-based) and their mixes' bass and pad come from
# MIX_SOUNDFONT.
UNHEARD_SOUNDFONTS = {
    "AVL_BlackPearl": ["/usr/share/sounds/sf2/Black_Pearl_4_LV2.sf2"],
    "AVL_RedZeppelin": ["/usr/share/sounds/sf2/Red_Zeppelin_4_LV2.sf2"],
}
UNHEARD_CHANNEL = 2
# The soundfont of the bass and the pad of every mix of a Hydrogen kit.
MIX_SOUNDFONT = "FluidR3_GM"
PAD_PROGRAM = 89  # GM "Pad 2 (warm)", 0-based

# Never tuned on: reported on their own.
HELD_OUT_SOURCES = ["h2:Millo_MultiLayered2", "sf:TimGM6mb", "h2:BJA_Pacific", "h2:ColomboAcousticDrumkit",
                    "h2:ForzeeStereo", "h2:VariBreaks", "h2:rumpf_kit_z01_h2", "h2:Millo-Drums_v.1",
                    "h2:Millo_MultiLayered3"]
HELD_OUT_GROOVES = ["garage", "electro"]

# The short set the test suite renders: (groove, source, bars).
CI_SET = [
    ("house", "h2:TR808EmulationKit", 8),
    ("offbeat", "h2:GMRockKit", 8),
    ("clapsnare", "sf:FluidR3_GM", 8),
    ("techno", "sf:FluidR3_GM", 8),
    ("techno", "h2:rumpf_kit_z01_h2", 8),
]


def sources():
    return [f"h2:{k}" for k in H2_KITS] + [f"sf:{s}" for s in SOUNDFONTS]


def unheard_sources():
    return [f"sf:{s}" for s in UNHEARD_SOUNDFONTS]


def backing_apart(source):
    """Whether a source's mix takes its bass and pad from MIX_SOUNDFONT in a run of
    their own (a Hydrogen kit, an unheard kit) rather than from its own soundfont's run."""
    return source.startswith("h2:") or source[3:] in UNHEARD_SOUNDFONTS


def rows_of(source):
    """The rows a source can play."""
    return set(H2_KITS[source[3:]]) if source.startswith("h2:") else set(GM_DRUMS)
