"""The 34 numbers of one frame, measured from rendered alpha.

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
