"""Layered drums made from the tuning renders, so that the hit classes learn
that two drums at one moment are both: each snare of one groove of a kit
gets a short excerpt around a clap of another groove of the same kit laid
over it, and each clap a snare's. The corpus holds one layered groove
(clapsnare); these give every kit its layers beside other grooves, levels and
mixes. The truth is the base render's plus the excerpt's hits, moved."""
import json
import os
import wave

import numpy as np

import scoring as S

# (base groove, the groove the excerpts come from, the class laid over).
PAIRS = [("offbeat", "house", "clap"), ("hiphop", "breakdown", "clap"), ("dnb", "trap", "clap"),
         ("house", "offbeat", "snare"), ("breakdown", "hiphop", "snare"), ("trap", "dnb", "snare")]
EXCERPT_LEAD_S = 0.01      # the excerpt starts this long before its hit,
EXCERPT_S = 0.12           # lasts this long,
FADE_IN_S, FADE_OUT_S = 0.005, 0.03
TRUTH_LATEST_S = 0.08      # and carries the hits that start up to here after it


def read(path):
    with wave.open(path, "rb") as w:
        x = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64) / 32768.0
        return x.reshape(-1, w.getnchannels()), w.getframerate()


def write(path, x, rate, hits, truth):
    with wave.open(path + ".wav", "wb") as w:
        w.setnchannels(x.shape[1])
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes((np.clip(x, -1.0, 1.0) * 32767.0).astype("<i2").tobytes())
    with open(path + ".truth.json", "w") as f:
        json.dump({"hits": sorted(hits), "source": truth["source"], "groove": truth["groove"]}, f)


def layered(corpus, base, donor, cls):
    x, rate = read(os.path.join(corpus, base + ".wav"))
    y, _ = read(os.path.join(corpus, donor + ".wav"))
    truth = S.load_json(os.path.join(corpus, base + ".truth.json"))
    base_truth = truth["hits"]
    donor_truth = S.load_json(os.path.join(corpus, donor + ".truth.json"))["hits"]
    under = "snare" if cls == "clap" else "clap"
    targets = S.one_per_moment(h[0] for h in base_truth if h[1] == under)
    sources = S.one_per_moment(h[0] for h in donor_truth if h[1] == cls)
    hits = [[h[0], h[1]] for h in base_truth]
    n = int(EXCERPT_S * rate)
    ramp = np.minimum(1.0, np.minimum(np.arange(n) / (FADE_IN_S * rate), (n - np.arange(n)) / (FADE_OUT_S * rate)))
    for k, t in enumerate(targets):
        s = sources[k % len(sources)]
        a, b = int(round((s - EXCERPT_LEAD_S) * rate)), int(round((t - EXCERPT_LEAD_S) * rate))
        if a < 0 or b < 0 or a + n > len(y) or b + n > len(x):
            continue
        x[b:b + n] += y[a:a + n] * ramp[:, None]
        hits += [[h[0] - s + t, h[1]] for h in donor_truth if -EXCERPT_LEAD_S / 2 <= h[0] - s <= TRUTH_LATEST_S]
    return x, rate, hits, truth


def render(corpus, names, folder):
    """Names of the layered renders of the tuning renders `names` (made when missing)."""
    os.makedirs(folder, exist_ok=True)
    have = set(names)
    out = []
    for n in names:
        groove, source, variant = n.split("__")
        for base, donor, cls in PAIRS:
            donor_name = f"{donor}__{source}__drums"
            if groove != base or donor_name not in have:
                continue
            name = f"{n}__{cls}"
            if not os.path.exists(os.path.join(folder, name + ".truth.json")):
                write(os.path.join(folder, name), *layered(corpus, n, donor_name, cls))
            out.append(name)
    return out
