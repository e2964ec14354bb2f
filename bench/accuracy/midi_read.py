"""Reads what the beat truth of a Standard MIDI File needs: its resolution, tempo
map, time signatures and notes, and the MIDI lumps of a Doom WAD.

A MIDI file's beats are its quarter notes, placed in seconds by its tempo map;
its bars start where its time signatures say.
"""
import struct

DRUM_CHANNEL = 9  # channel 10, 0-based
DEFAULT_TEMPO_US = 500000  # 120 BPM until the first tempo event


class MidiError(ValueError):
    pass


def _vlq(data, pos):
    n = 0
    for _ in range(4):
        if pos >= len(data):
            raise MidiError("a delta time runs past its track")
        b = data[pos]
        pos += 1
        n = (n << 7) | (b & 0x7F)
        if not b & 0x80:
            return n, pos
    raise MidiError("a delta time is longer than four bytes")


def _track_events(data, tracks):
    """(tick, kind, value) of every event that matters, over all tracks.
    kind: 'tempo' (us per quarter), 'meter' (numerator, denominator),
    'note' (channel, key, velocity, where its velocity byte is in data), 'end'."""
    out = []
    for t, (start, size) in enumerate(tracks):
        body = data[start:start + size]
        pos, tick, status = 0, 0, None
        while pos < len(body):
            delta, pos = _vlq(body, pos)
            tick += delta
            if pos >= len(body):
                raise MidiError(f"track {t} ends inside an event")
            b = body[pos]
            if b == 0xFF:
                if pos + 2 > len(body):
                    raise MidiError(f"track {t} ends inside a meta event")
                kind = body[pos + 1]
                size, pos = _vlq(body, pos + 2)
                value = body[pos:pos + size]
                pos += size
                if kind == 0x51 and size == 3:
                    out.append((tick, "tempo", int.from_bytes(value, "big")))
                elif kind == 0x58 and size >= 2:
                    out.append((tick, "meter", (value[0], 1 << value[1])))
                elif kind == 0x2F:
                    out.append((tick, "end", None))
                    break
                continue
            if b in (0xF0, 0xF7):
                size, pos = _vlq(body, pos + 1)
                pos += size
                continue
            if b & 0x80:
                status = b
                pos += 1
            elif status is None:
                raise MidiError(f"track {t} has running status before any status")
            kind = status & 0xF0
            width = 1 if kind in (0xC0, 0xD0) else 2
            args = body[pos:pos + width]
            pos += width
            if kind == 0x90 and len(args) == 2 and args[1] > 0:
                out.append((tick, "note", (status & 0x0F, args[0], args[1], start + pos - 1)))
    return sorted(out, key=lambda e: e[0])


def read_midi(data):
    """{ppq, tempos [(tick, us)], meters [(tick, num, den)], notes [(tick, channel, key, vel)], end_tick}."""
    if data[:4] != b"MThd" or len(data) < 14:
        raise MidiError("not a Standard MIDI File")
    size, fmt, count, division = struct.unpack(">IHHH", data[4:14])
    if division & 0x8000:
        raise MidiError("SMPTE time division: no quarter notes to count")
    if fmt == 2:
        raise MidiError("format 2: independent sequences")
    pos, tracks = 8 + size, []
    while pos + 8 <= len(data) and len(tracks) < count:
        cid, length = data[pos:pos + 4], struct.unpack(">I", data[pos + 4:pos + 8])[0]
        if cid == b"MTrk":
            tracks.append((pos + 8, length))
        pos += 8 + length
    events = _track_events(data, tracks)
    tempos = [(t, v) for t, k, v in events if k == "tempo"]
    meters = [(t, v[0], v[1]) for t, k, v in events if k == "meter"]
    notes = [(t,) + v[:3] for t, k, v in events if k == "note"]
    ends = [t for t, k, _ in events if k == "end"] + [n[0] for n in notes]
    return {"ppq": division, "tempos": tempos, "meters": meters, "notes": notes, "end_tick": max(ends, default=0)}


def _silenced(data, drums):
    """The MIDI file with the drums' notes (or every other note) played at velocity 0 (a note-off)."""
    out = bytearray(data)
    size, _, _, _ = struct.unpack(">IHHH", data[4:14])
    pos, tracks = 8 + size, []
    while pos + 8 <= len(data):
        length = struct.unpack(">I", data[pos + 4:pos + 8])[0]
        if data[pos:pos + 4] == b"MTrk":
            tracks.append((pos + 8, length))
        pos += 8 + length
    for _, kind, v in _track_events(data, tracks):
        if kind == "note" and (v[0] == DRUM_CHANNEL) == drums:
            out[v[3]] = 0
    return bytes(out)


def drums_only(data):
    """The MIDI file with every note but the drums' silenced."""
    return _silenced(data, drums=False)


def without_drums(data):
    """The MIDI file with the drums' notes silenced."""
    return _silenced(data, drums=True)


def tick_clock(song):
    """A function from ticks to seconds by the song's tempo map."""
    ppq = song["ppq"]
    points, at_s, last_tick, us = [], 0.0, 0, DEFAULT_TEMPO_US
    for tick, tempo in song["tempos"]:
        at_s += (tick - last_tick) * us / ppq / 1e6
        points.append((tick, at_s, tempo))
        last_tick, us = tick, tempo

    def seconds(tick):
        s, base, rate = 0.0, 0, DEFAULT_TEMPO_US
        for t, at, tempo in points:
            if t > tick:
                break
            s, base, rate = at, t, tempo
        return s + (tick - base) * rate / ppq / 1e6
    return seconds


def wad_midi_lumps(data):
    """(name, bytes) of each music lump (D_*) of a Doom WAD that is a MIDI file."""
    if data[:4] not in (b"IWAD", b"PWAD"):
        raise MidiError("not a WAD file")
    count, where = struct.unpack("<ii", data[4:12])
    out = []
    for k in range(count):
        pos, size, raw = struct.unpack("<ii8s", data[where + 16 * k:where + 16 * (k + 1)])
        name = raw.split(b"\0")[0].decode("ascii", "replace")
        if name.startswith("D_") and data[pos:pos + 4] == b"MThd":
            out.append((name, data[pos:pos + size]))
    return out
