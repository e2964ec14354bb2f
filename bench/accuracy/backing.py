"""The bass line and pad of each tuning mix alone, so that the hit classes learn
that a bass note is not a kick: the mix less its drums render. The two renders
are each scaled to one peak, so the drums are taken away at the scale that fits
them to the mix best. The truth holds no hits; the training teaches only the
kick output on these moments (train_hits.py)."""
import os

import layers as L
import scoring as S

DRUMS, MIX = "__drums", "__mix"


def backing(corpus, mix):
    """The mix render `mix` less its drums render, at the drums' best-fitting scale."""
    x, rate = L.read(os.path.join(corpus, mix + ".wav"))
    d, _ = L.read(os.path.join(corpus, mix[:-len(MIX)] + DRUMS + ".wav"))
    n = min(len(x), len(d))
    x, d = x[:n], d[:n]
    scale = float((x * d).sum() / max(float((d * d).sum()), 1e-12))
    return x - scale * d, rate


def render(corpus, names, folder):
    """Names of the backing renders of the tuning mixes among `names` (made when missing)."""
    os.makedirs(folder, exist_ok=True)
    have = set(names)
    out = []
    for n in names:
        if not n.endswith(MIX) or n[:-len(MIX)] + DRUMS not in have:
            continue
        name = n[:-len(MIX)] + "__backing"
        path = os.path.join(folder, name)
        if not os.path.exists(path + ".truth.json"):
            truth = S.load_json(os.path.join(corpus, n + ".truth.json"))
            x, rate = backing(corpus, n)
            L.write(path, x, rate, [], truth)
        out.append(name)
    return out
