"""The 34 numbers of one frame, measured from rendered alpha, and how well a bird's outline
stands out from a stage.

Kept free of cairo so that a decoded video frame can be measured the same way.
"""
import numpy as np

THRESHOLD = 128  # a pixel belongs to the bird from half opacity up
BANDS = 12
COLUMNS = 34


def mask_of(alpha):
    return np.asarray(alpha) >= THRESHOLD


def _cols(mask):
    cols = np.flatnonzero(mask.any(axis=0))
    return (int(cols[0]), int(cols[-1])) if cols.size else (-1, -1)


def _rows(mask):
    rows = np.flatnonzero(mask.any(axis=1))
    return (int(rows[0]), int(rows[-1])) if rows.size else (-1, -1)


def band_rows(height):
    """Band b covers rows b*h/12 up to (b+1)*h/12, as the room reads them."""
    edges = [int(np.ceil(b * height / BANDS)) for b in range(BANDS + 1)]
    return [(edges[b], edges[b + 1]) for b in range(BANDS)]


def silhouette_row(body):
    """Body columns, crest row and the twelve bands: what the whole silhouette tells."""
    x0, x1 = _cols(body)
    top, _ = _rows(body)
    bands = []
    for r0, r1 in band_rows(body.shape[0]):
        bands.extend(_cols(body[r0:r1]))
    return [x0, x1, top], bands


def row(body, feet, head, rest):
    """body, feet, head: boolean masks of the whole bird and of its parts; rest: the rest mask."""
    (x0, x1, top), bands = silhouette_row(body)
    f0, f1 = _cols(feet)
    h0, h1 = _cols(head)
    ht, hb = _rows(head)
    distance = int(np.count_nonzero(body ^ rest))
    out = [f0, f1, x0, x1, top, distance, h0, h1, ht, hb] + bands
    assert len(out) == COLUMNS
    return out


# Two colours whose contrast ratio is under this read as one tone.
WEAK_CONTRAST = 1.5
RING_PX = 3


def _luminance(r, g, b):
    """Relative luminance of 8-bit sRGB channels."""
    def lin(c):
        c = np.asarray(c, float) / 255
        return np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b)


def _inner_ring(mask, px):
    inner = mask.copy()
    for _ in range(px):
        shrunk = inner.copy()
        shrunk[1:] &= inner[:-1]
        shrunk[:-1] &= inner[1:]
        shrunk[:, 1:] &= inner[:, :-1]
        shrunk[:, :-1] &= inner[:, 1:]
        inner = shrunk
    return mask & ~inner


def weak_back_share(bird, ground):
    """The share of a bird's upper outline (above its middle: back, nape and crown) that does not
    stand out from what lies behind it.

    bird: the bird alone as premultiplied BGRA (H, W, 4); ground: what lies behind it, BGR
    (H, W, 3). Looked at is the ring RING_PX wide just inside the opaque silhouette, the bird's
    colour there against the ground's at the same place.
    """
    bird = np.asarray(bird, float)
    ground = np.asarray(ground, float)
    alpha = bird[..., 3:4] / 255
    seen = bird[..., :3] + ground * (1 - alpha)
    ring = _inner_ring(bird[..., 3] >= 255 - 2, RING_PX)
    ys = np.flatnonzero(ring.any(axis=1))
    if not ys.size:
        return 0.0
    ring[int((ys[0] + ys[-1]) // 2):] = False
    a = _luminance(seen[..., 2], seen[..., 1], seen[..., 0])[ring]
    b = _luminance(ground[..., 2], ground[..., 1], ground[..., 0])[ring]
    ratio = (np.maximum(a, b) + 0.05) / (np.minimum(a, b) + 0.05)
    return float(np.mean(ratio < WEAK_CONTRAST))
