"""The test suite's synthetic drums (tests/analysis/synth.h and form.h) as
renders with their truth, so that the hit classes learn them too: the whole
form (verse, snare roll, drops with snares and with claps, fills), plain
grooves, toms, a kick whose body swells, and the grooves of the hit class
tests (a clap layered with a snare, a clap alone, a hat on the kick, bass
notes between the kicks, hats and bass alone) and the page tests' clicks,
each at two rates. The noise is numpy's with fixed seeds, not the
tests' own, which only the statistics of need match."""
import json
import os
import wave

import numpy as np

TWO_PI = 2.0 * np.pi


class Track:
    def __init__(self, seconds, rate, seed):
        self.rate = rate
        self.x = np.zeros(int(seconds * rate))
        self.hits = []
        self.rng = np.random.default_rng(seed)

    def add(self, t, length, voice):
        a = int(round(t * self.rate))
        b = min(len(self.x), a + int(length * self.rate))
        if b > a:
            self.x[a:b] += voice(np.arange(b - a) / self.rate)

    def kick(self, t, gain=0.8):
        self.hits.append([t, "kick"])
        self.add(t, 0.25, lambda u: gain * np.exp(-u / 0.06) * np.sin(
            TWO_PI * (55.0 * u + 90.0 * 0.03 * (1 - np.exp(-u / 0.03)))))

    def snare(self, t, gain=0.5):
        self.hits.append([t, "snare"])
        n = self.rng.uniform(-1, 1, int(0.15 * self.rate) + 1)
        self.add(t, 0.15, lambda u: gain * np.exp(-u / 0.04) * (0.8 * n[:len(u)] + 0.3 * np.sin(TWO_PI * 200.0 * u)))

    def hat(self, t, gain=0.25):
        self.hits.append([t, "hat"])
        w = self.rng.uniform(-1, 1, int(0.04 * self.rate) + 2)
        hp = np.diff(np.concatenate([[0.0], w]))
        self.add(t, 0.04, lambda u: gain * np.exp(-u / 0.008) * hp[:len(u)])

    def bass(self, t, f, length, gain=0.3):
        self.add(t, length, lambda u: gain * np.minimum(np.minimum(1.0, u / 0.003), (length - u) / 0.05) * (
            np.sin(TWO_PI * f * u) + 0.8 * np.sin(TWO_PI * 2 * f * u) + 0.6 * np.sin(TWO_PI * 3 * f * u)))

    def clap(self, t, gain=0.6):
        self.hits.append([t, "clap"])
        v = band_noise(self.rng, int(0.12 * self.rate) + 1, self.rate)
        burst = lambda u: np.where(u < 0.03, np.exp(-np.fmod(u, 0.01) / 0.002), np.exp(-(u - 0.03) / 0.03))
        self.add(t, 0.12, lambda u: gain * burst(u) * v[:len(u)])

    def swelling_kick(self, t):
        """A click, then a 45 Hz body that swells to its peak 100 ms on."""
        self.hits.append([t, "kick"])

        def voice(u):
            level = 0.3 * (1.0 - np.exp(-u / 0.002)) + (u / 0.1) * np.exp(1.0 - u / 0.1)
            phase = TWO_PI * 45.0 * u
            click = np.exp(-u / 0.002) * np.sin(TWO_PI * 2500.0 * u)
            return 0.48 * level * (np.sin(phase) + 0.5 * np.sin(2.0 * phase)) + 0.18 * click
        self.add(t, 0.4, voice)

    def tom(self, t):
        """A decaying 150 Hz tone that falls a little in pitch: none of the four."""
        self.add(t, 0.4, lambda u: 0.7 * np.exp(-u / 0.12) * np.sin(
            TWO_PI * (130.0 * u + 20.0 * 0.05 * (1.0 - np.exp(-u / 0.05)))))

    def pad(self, t, length, gain):
        self.add(t, length, lambda u: gain * np.minimum(np.minimum(1.0, u / 0.05), (length - u) / 0.05) * (
            np.sin(TWO_PI * 220.0 * u) + np.sin(TWO_PI * 277.2 * u) + np.sin(TWO_PI * 329.6 * u)))


def biquad_response(f0, rate, low, w):
    """The complex response at angular frequencies w of the filters' second-order section (dsp::low_pass, high_pass)."""
    w0 = TWO_PI * f0 / rate
    alpha, cw = np.sin(w0) / 1.414, np.cos(w0)
    b = np.array([1 - cw, 2 * (1 - cw), 1 - cw]) / 2 if low else np.array([1 + cw, -2 * (1 + cw), 1 + cw]) / 2
    a = np.array([1 + alpha, -2 * cw, 1 - alpha])
    z = np.exp(-1j * np.outer(w, [0, 1, 2]))
    return (z @ b) / (z @ a)


def band_noise(rng, n, rate):
    """Noise between 1 and 4 kHz: two passes of the high and the low pass, as the form's clap."""
    m = 4 * n
    w = TWO_PI * np.fft.rfftfreq(m)
    h = (biquad_response(1000.0, rate, False, w) * biquad_response(4000.0, rate, True, w)) ** 2
    return np.fft.irfft(np.fft.rfft(rng.uniform(-1, 1, n), m) * h, m)[:n]


def form(rate, seed):
    """The test suite's whole form at 120 BPM."""
    bar_s, beat_s = 2.0, 0.5
    verse, build, drop1, brk, drop2, outro, end = 4, 12, 16, 24, 44, 52, 56
    tr = Track(end * bar_s, rate, seed)
    for bar in range(end):
        t0 = bar * bar_s
        drop = drop1 <= bar < brk or drop2 <= bar < outro
        loud = drop or verse <= bar < brk or bar >= drop2
        for k in range(8):
            tr.hat(t0 + k * beat_s / 2, 0.2 if loud else 0.08)
        if bar < verse or brk <= bar < drop2:
            tr.pad(t0, bar_s, 0.02 if bar < verse else 0.03)
            continue
        for b in range(4):
            t = t0 + b * beat_s
            if bar == drop1 - 1 and b == 3:
                continue
            tr.kick(t, 0.8 if drop else 0.6 if bar >= outro else 0.4)
            tr.bass(t, 55.0, beat_s * 0.9, 0.3 if drop else 0.12)
            if bar >= outro or build <= bar < drop1:
                continue
            if b % 2 == 1:
                tr.clap(t, 0.6) if bar >= drop2 else tr.snare(t, 0.5 if drop else 0.25)
        if drop:
            tr.pad(t0, bar_s, 0.05)
        if build <= bar < drop1:
            for k in range(16):
                if bar == drop1 - 1 and k >= 12:
                    break
                tr.snare(t0 + k * beat_s / 4, 0.2 + 0.02 * k)
        if bar in (19, 23):
            for off in (1.125, 1.375, 1.625, 1.75, 1.875):
                tr.snare(t0 + off, 0.45)
    a, b = int((drop1 * bar_s - beat_s) * rate), int(drop1 * bar_s * rate)
    tr.x[a:b] = 0.0
    tr.hits = [h for h in tr.hits if not (drop1 * bar_s - beat_s <= h[0] < drop1 * bar_s)]
    return tr


def groove(rate, seed, bpm, bars, with_bass):
    """Four on the floor with a backbeat snare and 8th hats, as the tests' grooves."""
    beat_s = 60.0 / bpm
    tr = Track(bars * 4 * beat_s + 1.0, rate, seed)
    gain = 0.5 + 0.5 * np.random.default_rng(seed).uniform()
    for k in range(bars * 4):
        t = 0.1 + k * beat_s
        tr.kick(t, 0.8 * gain)
        if k % 2:
            tr.snare(t, 0.5 * gain)
        if with_bass:
            tr.bass(t + beat_s / 2, 55.0, beat_s * 0.4, 0.3 * gain)
        for h in (0.0, 0.5):
            tr.hat(t + h * beat_s, 0.25 * gain)
    return tr


def one_drum(rate, seed, drum):
    """One drum on every beat at 120 BPM with quiet hats on the "and", as the kick timing tests."""
    tr = Track(20.0, rate, seed)
    for k in range(36):
        t = 0.5 + 0.5 * k
        getattr(tr, drum)(t)
        tr.hat(t + 0.25, 0.1)
    return tr


def beats(rate, seed, kind):
    """32 beats at 120 BPM with a hat on every "and", as the hit class tests: kind
    says what sounds on the beats."""
    tr = Track(17.5, rate, seed)
    for k in range(32):
        t = 0.5 + 0.5 * k
        if kind != "hats-bass":
            tr.kick(t, 0.8)
        if kind in ("layered", "clap") and k % 2:
            tr.clap(t, 0.6)
        if kind in ("layered", "bass") and k % 2:
            tr.snare(t, 0.5)
        if kind == "hat-kick":
            tr.hat(t, 0.15)
        if kind == "bass":
            tr.bass(t + 0.25, 55.0, 0.2, 0.3)
        if kind == "hats-bass":
            tr.bass(t, 55.0, 0.4, 0.3)
        tr.hat(t + 0.25, 0.15)
    return tr


def clicks(rate, seed, bpm, seconds):
    """The page tests' song (tests/e2e/harness.mjs writeWav): a 60 Hz click of 5 ms
    on every beat, a burst of noise on every "and" and a quiet 110 Hz tone."""
    tr = Track(seconds, rate, seed)
    i = np.arange(len(tr.x))
    beat = 60.0 / bpm * rate
    since = i % beat
    tr.x += np.where(since < 600 * rate / 22050, np.sin(TWO_PI * 60 * i / rate) * np.exp(-since / (120 * rate / 22050)) * 0.9, 0)
    half = (np.floor(i / (beat / 2)) % 2 == 1) & (since % (beat / 2) < 200 * rate / 22050)
    tr.x += np.where(half, tr.rng.uniform(-1, 1, len(i)) * 0.2, 0) + np.sin(TWO_PI * 110 * i / rate) * 0.05
    for k in range(int(seconds * bpm / 60) + 1):
        t = k * 60.0 / bpm
        if t < seconds:
            tr.hits.append([t, "kick"])
        if t + 30.0 / bpm < seconds:
            tr.hits.append([t + 30.0 / bpm, "hat"])
    return tr


def write(tr, path):
    pcm = (np.clip(tr.x, -1.0, 1.0) * 32767.0).astype("<i2")
    with wave.open(path + ".wav", "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(tr.rate)
        w.writeframes(pcm.tobytes())
    with open(path + ".truth.json", "w") as f:
        json.dump({"hits": sorted(tr.hits)}, f)


def render(folder):
    """Names of the renders in folder (made when missing)."""
    os.makedirs(folder, exist_ok=True)
    made = {}
    for rate in (22050, 44100):
        made[f"form-{rate}"] = lambda rate=rate: form(rate, 1)
        made[f"groove120-{rate}"] = lambda rate=rate: groove(rate, 2, 120, 16, False)
        made[f"groove128bass-{rate}"] = lambda rate=rate: groove(rate, 3, 128, 16, True)
        made[f"toms-{rate}"] = lambda rate=rate: one_drum(rate, 4, "tom")
        made[f"swelling-{rate}"] = lambda rate=rate: one_drum(rate, 5, "swelling_kick")
        made[f"clicks120-{rate}"] = lambda rate=rate: clicks(rate, 11, 120, 30.0)
        made[f"clicks124-{rate}"] = lambda rate=rate: clicks(rate, 12, 124, 30.0)
        for k, kind in enumerate(("layered", "clap", "hat-kick", "bass", "hats-bass")):
            made[f"beats-{kind}-{rate}"] = lambda rate=rate, k=k, kind=kind: beats(rate, 6 + k, kind)
    for name, make in made.items():
        if not os.path.exists(os.path.join(folder, name + ".truth.json")):
            write(make(), os.path.join(folder, name))
    return sorted(made)
