"""The drum hits of a song of the song corpus (songs.py), read from its MIDI
file's channel 10 and moved by the render's measured drum delay, as its beats
are.

General MIDI keys map to the hit classes: 35 and 36 kick, 38 and 40 snare, 39
clap, 42, 44 and 46 hat. The other drums (side stick, toms, cymbals, cowbell,
shakers, percussion) are not scored: they are kept apart as `unscored`, and a
hit of ours on one of them, named nothing true, is not counted as false.
"""
import functools

import midi_read as M
import songs as SONGS

KEY_CLASS = {35: "kick", 36: "kick", 38: "snare", 40: "snare", 39: "clap", 42: "hat", 44: "hat", 46: "hat"}


@functools.lru_cache(maxsize=1)
def bodies():
    """Song name -> its MIDI bytes, of every song the packages hold."""
    return {name: body for name, _, body in SONGS.songs()}


def drum_notes(body):
    """(seconds, key) of every drum note of a MIDI file, by its tempo map."""
    song = M.read_midi(body)
    clock = M.tick_clock(song)
    return [(clock(t), key) for t, ch, key, _ in song["notes"] if ch == M.DRUM_CHANNEL]


def with_hits(name, truth):
    """The song's truth with `hits` [(s, class)] and `unscored` [s] added, from
    the render's start to its end."""
    delay_s = truth["check"]["delay_ms"] / 1000.0
    hits, unscored = [], []
    for t, key in drum_notes(bodies()[name]):
        at = round(t + delay_s, 6)
        if not 0.0 <= at < truth["duration_s"]:
            continue
        if key in KEY_CLASS:
            hits.append((at, KEY_CLASS[key]))
        else:
            unscored.append(at)
    return dict(truth, hits=sorted(hits), unscored=sorted(unscored))
