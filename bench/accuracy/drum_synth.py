"""Drum sounds of our own, synthesised from wide parameter ranges, in named
families: each family is one source of the corpus, so that a whole way of
making drums can be left out of training and measured on.

A family draws a kit (one sound per row, with its velocity response) from a
seed. Every sound starts at its first sample, so a hit's truth is its note.

  808     sine kicks swept down from any start pitch (a click or none), two-tone
          snares with noise, multi-burst claps, six square waves as hats
  909     short-swept kicks with a noise click, noise-heavy snares, noise hats
          with a metallic ring, tight claps
  shaped  kicks whose click comes before the body, kicks whose peak comes late,
          snares of noise alone, long claps, bright hats
  fm      frequency-modulated kicks, snares and metallic hats
  modal   damped modes: a membrane kick with a beater, a snare with wires,
          cymbal-like hats, hand claps from several bursts
"""
import numpy as np

import synthetic as Y

RATE = 44100
TWO_PI = 2.0 * np.pi
FAMILIES = ["808", "909", "shaped", "fm", "modal"]
# Partials of the square waves of an 808-style hat (Hz).
HAT_808_HZ = (205.3, 304.4, 369.6, 522.7, 540.0, 800.0)
# Modes of an ideal circular membrane over its fundamental.
MEMBRANE_MODES = (1.0, 1.59, 2.14, 2.30, 2.65, 2.92)


def t_axis(seconds):
    return np.arange(int(seconds * RATE)) / RATE


def filtered(x, lo_hz=None, hi_hz=None, passes=1):
    """x through a causal high pass above lo_hz and low pass under hi_hz, each
    `passes` times, applied as the biquads' responses on a padded FFT."""
    if lo_hz is None and hi_hz is None:
        return x
    m = 2 * len(x) + 4096
    w = TWO_PI * np.fft.rfftfreq(m)
    h = np.ones(len(w), dtype=complex)
    if lo_hz:
        h *= Y.biquad_response(min(lo_hz, 0.45 * RATE), RATE, False, w) ** passes
    if hi_hz:
        h *= Y.biquad_response(min(hi_hz, 0.45 * RATE), RATE, True, w) ** passes
    return np.fft.irfft(np.fft.rfft(x, m) * h, m)[:len(x)]


def sweep_phase(u, f_start, f_end, tau_s):
    """Phase of a tone that falls exponentially from f_start to f_end with time constant tau_s."""
    return TWO_PI * (f_end * u + (f_start - f_end) * tau_s * (1.0 - np.exp(-u / tau_s)))


def attack(u, seconds):
    """A ramp up over `seconds` (the sound still starts at its first sample)."""
    return np.minimum(1.0, u / max(seconds, 1.0 / RATE))


def normalised(x):
    peak = float(np.abs(x).max()) or 1.0
    return x / peak


def click(rng, u, kind, seconds):
    if kind == "noise":
        c = filtered(rng.uniform(-1, 1, len(u)), lo_hz=rng.uniform(1500, 5000))
    else:
        c = np.sin(TWO_PI * rng.uniform(1500, 4000) * u)
    return c * np.exp(-u / seconds)


# ---- kicks ------------------------------------------------------------------

def sine_kick(rng, click_kind=None, body_delay_s=0.0, peak_s=0.0, tau_range=(0.005, 0.08), decay_range=(0.12, 0.9)):
    """A sine swept from any start pitch down to its body, with an optional click
    that may come before the body, and an optional slow rise to its peak."""
    f_start, f_end = rng.uniform(60.0, 900.0), rng.uniform(38.0, 68.0)
    f_start = max(f_start, f_end * 1.05)
    tau, decay = rng.uniform(*tau_range), rng.uniform(*decay_range)
    u = t_axis(body_delay_s + min(1.2, 5 * decay))
    body_u = np.maximum(0.0, u - body_delay_s)
    body = np.sin(sweep_phase(body_u, f_start, f_end, tau)) * np.exp(-body_u / decay)
    body *= attack(body_u, max(peak_s, 0.0005)) * (u >= body_delay_s)
    drive = rng.uniform(1.0, 3.0)
    body = np.tanh(drive * body) / np.tanh(drive)
    x = body
    if click_kind:
        x = x + rng.uniform(0.2, 0.7) * click(rng, u, click_kind, rng.uniform(0.0008, 0.004))
    return normalised(x)


def kick_808(rng):
    return sine_kick(rng, click_kind=rng.choice([None, "tone", "noise"]), tau_range=(0.01, 0.12))


def kick_909(rng):
    return sine_kick(rng, click_kind="noise", tau_range=(0.004, 0.03), decay_range=(0.1, 0.45))


def kick_shaped(rng):
    if rng.uniform() < 0.5:  # the click first, the body a few ms on
        return sine_kick(rng, click_kind=rng.choice(["tone", "noise"]), body_delay_s=rng.uniform(0.003, 0.015))
    return sine_kick(rng, click_kind=rng.choice([None, "tone"]), peak_s=rng.uniform(0.015, 0.06))


def kick_fm(rng):
    f = rng.uniform(40.0, 70.0)
    ratio, index, tau = rng.choice([0.5, 1.0, 1.5, 2.0]), rng.uniform(1.0, 8.0), rng.uniform(0.005, 0.05)
    u = t_axis(rng.uniform(0.25, 0.8))
    pitch = sweep_phase(u, rng.uniform(90.0, 600.0), f, tau)
    mod = index * np.exp(-u / rng.uniform(0.005, 0.04)) * np.sin(ratio * pitch)
    return normalised(np.sin(pitch + mod) * np.exp(-u / rng.uniform(0.1, 0.5)))


def kick_modal(rng):
    f = rng.uniform(45.0, 90.0)
    u = t_axis(0.8)
    decay = rng.uniform(0.1, 0.5)
    x = sum(rng.uniform(0.2, 1.0) ** k * np.sin(TWO_PI * f * m * (1 + 0.15 * np.exp(-u / 0.02)) * u)
            * np.exp(-u * m * m / decay) for k, m in enumerate(MEMBRANE_MODES))
    beater = filtered(rng.uniform(-1, 1, len(u)), lo_hz=rng.uniform(800, 3000)) * np.exp(-u / rng.uniform(0.001, 0.005))
    return normalised(x + rng.uniform(0.3, 1.5) * beater)


# ---- snares, claps ------------------------------------------------------------

def noise_tone_snare(rng, tone_share, bright=(3000.0, 12000.0)):
    u = t_axis(0.45)
    f1, f2 = rng.uniform(150.0, 280.0), rng.uniform(300.0, 520.0)
    tone = (np.sin(sweep_phase(u, f1 * 1.4, f1, 0.01)) + rng.uniform(0.2, 0.8) * np.sin(TWO_PI * f2 * u))
    tone *= np.exp(-u / rng.uniform(0.02, 0.09))
    noise = filtered(rng.uniform(-1, 1, len(u)), lo_hz=rng.uniform(300, 2000), hi_hz=rng.uniform(*bright))
    noise *= np.exp(-u / rng.uniform(0.04, 0.2))
    return normalised(tone_share * tone + (1 - tone_share) * noise)


def snare_808(rng):
    return noise_tone_snare(rng, rng.uniform(0.3, 0.7))


def snare_909(rng):
    return noise_tone_snare(rng, rng.uniform(0.1, 0.4), bright=(6000.0, 16000.0))


def snare_shaped(rng):
    return noise_tone_snare(rng, rng.uniform(0.0, 0.15))


def snare_fm(rng):
    u = t_axis(0.4)
    f = rng.uniform(150.0, 300.0)
    mod = rng.uniform(3.0, 12.0) * np.exp(-u / 0.03) * np.sin(TWO_PI * f * rng.uniform(1.3, 3.7) * u)
    tone = np.sin(TWO_PI * f * u + mod) * np.exp(-u / rng.uniform(0.03, 0.1))
    noise = filtered(rng.uniform(-1, 1, len(u)), lo_hz=rng.uniform(500, 2500)) * np.exp(-u / rng.uniform(0.05, 0.15))
    return normalised(tone + rng.uniform(0.5, 1.5) * noise)


def snare_modal(rng):
    u = t_axis(0.5)
    f = rng.uniform(170.0, 260.0)
    shell = sum(np.sin(TWO_PI * f * m * u) * np.exp(-u * m / rng.uniform(0.03, 0.08)) for m in MEMBRANE_MODES)
    wires = filtered(rng.uniform(-1, 1, len(u)), lo_hz=rng.uniform(1500, 4000), hi_hz=rng.uniform(8000, 15000))
    wires *= np.exp(-u / rng.uniform(0.08, 0.25)) * attack(u, rng.uniform(0.0005, 0.004))
    return normalised(0.5 * shell + rng.uniform(0.8, 2.0) * wires)


def multi_burst_clap(rng, bursts, gap_s, tail_s, band):
    """Several short bursts of band-passed noise, then a tail."""
    gaps = [gap_s * rng.uniform(0.7, 1.3) for _ in range(bursts - 1)]
    starts = np.concatenate([[0.0], np.cumsum(gaps)])
    u = t_axis(starts[-1] + 5 * tail_s + 0.02)
    lo = rng.uniform(*band)
    noise = filtered(rng.uniform(-1, 1, len(u)), lo_hz=lo, hi_hz=lo * rng.uniform(2.0, 5.0), passes=2)
    env = np.zeros(len(u))
    for k, s in enumerate(starts):
        after = u - s
        shape = np.where(after >= 0, np.exp(-np.maximum(after, 0) / rng.uniform(0.002, 0.005)), 0.0)
        env = np.maximum(env, shape * rng.uniform(0.6, 1.0) if k else shape)
    after = u - starts[-1]
    env = np.maximum(env, np.where(after >= 0, 0.7 * np.exp(-np.maximum(after, 0) / tail_s), 0.0))
    return normalised(env * noise)


def clap_808(rng):
    return multi_burst_clap(rng, int(rng.integers(3, 6)), rng.uniform(0.006, 0.012), rng.uniform(0.05, 0.2), (700, 1500))


def clap_909(rng):
    return multi_burst_clap(rng, int(rng.integers(2, 5)), rng.uniform(0.004, 0.009), rng.uniform(0.03, 0.12),
                            (900, 2000))


def clap_shaped(rng):
    return multi_burst_clap(rng, int(rng.integers(4, 8)), rng.uniform(0.008, 0.016), rng.uniform(0.1, 0.3),
                            (500, 1200))


def clap_fm(rng):
    return multi_burst_clap(rng, int(rng.integers(2, 6)), rng.uniform(0.005, 0.014), rng.uniform(0.04, 0.15),
                            (1000, 2500))


def clap_modal(rng):
    return multi_burst_clap(rng, int(rng.integers(3, 7)), rng.uniform(0.007, 0.02), rng.uniform(0.06, 0.25),
                            (600, 1800))


# ---- hats and other rows ------------------------------------------------------

def metallic(rng, u, partials_hz):
    return sum(np.sign(np.sin(TWO_PI * f * u + rng.uniform(0, TWO_PI))) for f in partials_hz)


def hat(rng, kind, open_hat):
    decay = rng.uniform(0.15, 0.5) if open_hat else rng.uniform(0.012, 0.06)
    u = t_axis(min(1.2, 5 * decay))
    if kind == "square":
        scale = rng.uniform(0.8, 1.6)
        src = metallic(rng, u, [f * scale for f in HAT_808_HZ])
    elif kind == "noise":
        src = rng.uniform(-1, 1, len(u)) + rng.uniform(0, 0.5) * metallic(rng, u, rng.uniform(300, 900, 4))
    elif kind == "fm":
        f = rng.uniform(300.0, 900.0)
        src = np.sin(TWO_PI * f * u + rng.uniform(20, 80) * np.sin(TWO_PI * f * rng.uniform(1.3, 3.9) * u))
    else:  # many inharmonic modes, as a small cymbal
        freqs = rng.uniform(3000.0, 14000.0, 40)
        src = sum(np.sin(TWO_PI * f * u + rng.uniform(0, TWO_PI)) for f in freqs)
    lo = rng.uniform(5000.0, 9000.0)
    x = filtered(src, lo_hz=lo, hi_hz=rng.uniform(max(lo * 1.3, 10000.0), 19000.0), passes=2)
    return normalised(x * np.exp(-u / decay) * attack(u, rng.uniform(0.0002, 0.002)))


def tom(rng):
    u = t_axis(0.6)
    f = rng.uniform(80.0, 260.0)
    return normalised(np.sin(sweep_phase(u, f * rng.uniform(1.1, 1.6), f, 0.04)) * np.exp(-u / rng.uniform(0.1, 0.3)))


def crash(rng):
    u = t_axis(1.5)
    src = rng.uniform(-1, 1, len(u)) + 0.3 * metallic(rng, u, rng.uniform(300, 1200, 6))
    return normalised(filtered(src, lo_hz=rng.uniform(3000, 6000)) * np.exp(-u / rng.uniform(0.4, 1.0)))


def rim(rng):
    u = t_axis(0.08)
    f = rng.uniform(1200.0, 2500.0)
    return normalised((np.sin(TWO_PI * f * u) + 0.5 * np.sin(TWO_PI * f * 2.3 * u)) * np.exp(-u / rng.uniform(0.005, 0.02)))


MAKERS = {
    "808": dict(kick=kick_808, snare=snare_808, clap=clap_808, hat="square"),
    "909": dict(kick=kick_909, snare=snare_909, clap=clap_909, hat="noise"),
    "shaped": dict(kick=kick_shaped, snare=snare_shaped, clap=clap_shaped, hat="noise"),
    "fm": dict(kick=kick_fm, snare=snare_fm, clap=clap_fm, hat="fm"),
    "modal": dict(kick=kick_modal, snare=snare_modal, clap=clap_modal, hat="modes"),
}


def kit(family, seed):
    """Row -> one-shot sound (mono, peak 1) of a kit of the family drawn from the seed,
    and the row -> level of the kit's mix."""
    rng = np.random.default_rng([seed, FAMILIES.index(family)])
    m = MAKERS[family]
    sounds = {"kick": m["kick"](rng), "snare": m["snare"](rng), "clap": m["clap"](rng),
              "hat": hat(rng, m["hat"], False), "ohat": hat(rng, m["hat"], True),
              "tom": tom(rng), "crash": crash(rng), "rim": rim(rng)}
    levels = {"kick": 1.0, "snare": rng.uniform(0.5, 1.0), "clap": rng.uniform(0.5, 1.0),
              "hat": rng.uniform(0.15, 0.5), "ohat": rng.uniform(0.15, 0.45), "tom": 0.6, "crash": 0.35,
              "rim": 0.4}
    return sounds, levels
