"""The two stages' pictures, painted procedurally: loodus (a branch in a meadow morning) and
talveaed (a winter garden: a rod under a frosted window, a fern, a hanging lamp).

Painted at two pixels per stage point and written as WebP.
"""
import math
import subprocess
import tempfile
from pathlib import Path

import cairo
import numpy as np

import world
from bird import rgb

SCALE = 2
W = world.STAGE_SIZE["width"] * SCALE
H = world.STAGE_SIZE["height"] * SCALE


def _grad(ctx, x0, y0, x1, y1, stops):
    g = cairo.LinearGradient(x0, y0, x1, y1)
    for at, colour in stops:
        g.add_color_stop_rgb(at, *rgb(colour))
    ctx.set_source(g)


def _hill(ctx, base, amp, waves, phase, colour, alpha=1.0):
    ctx.move_to(0, H)
    for x in range(0, W + 8, 8):
        y = base - amp * (0.6 * math.sin(x / W * waves * math.pi + phase) + 0.4 * math.sin(x / W * waves * 2.3 + phase * 1.7))
        ctx.line_to(x, y)
    ctx.line_to(W, H)
    ctx.close_path()
    ctx.set_source_rgba(*rgb(colour), alpha)
    ctx.fill()


def _leaf(ctx, x, y, length, angle, colour):
    ctx.save()
    ctx.translate(x, y)
    ctx.rotate(angle)
    ctx.move_to(0, 0)
    ctx.curve_to(length * 0.3, -length * 0.32, length * 0.75, -length * 0.28, length, 0)
    ctx.curve_to(length * 0.75, length * 0.28, length * 0.3, length * 0.32, 0, 0)
    ctx.set_source_rgb(*rgb(colour))
    ctx.fill()
    ctx.restore()


def _branch(ctx, y, x0, x1, thick, bark, light):
    """A branch whose top edge is the perch line at y, with a gentle wobble."""
    def top(x):
        return y + 1.2 * math.sin(x / 37.0)
    ctx.move_to(x0, top(x0))
    for x in np.linspace(x0, x1, 60):
        ctx.line_to(x, top(x))
    for x in np.linspace(x1, x0, 60):
        ctx.line_to(x, top(x) + thick + 1.5 * math.sin(x / 23.0))
    ctx.close_path()
    ctx.set_source_rgb(*rgb(bark))
    ctx.fill()
    ctx.move_to(x0, top(x0) + 1)
    for x in np.linspace(x0, x1, 60):
        ctx.line_to(x, top(x) + 1)
    ctx.set_line_width(2.2)
    ctx.set_source_rgba(*rgb(light), 0.9)
    ctx.stroke()


def loodus():
    surf = cairo.ImageSurface(cairo.FORMAT_RGB24, W, H)
    ctx = cairo.Context(surf)
    _grad(ctx, 0, 0, 0, H, [(0, "#c9dde0"), (0.55, "#e6e6d6"), (1, "#efe6d2")])
    ctx.paint()
    # Soft sun, upper left, where the light comes from.
    g = cairo.RadialGradient(120, 70, 10, 120, 70, 260)
    g.add_color_stop_rgba(0, 1, 0.97, 0.88, 0.85)
    g.add_color_stop_rgba(1, 1, 0.97, 0.88, 0)
    ctx.set_source(g)
    ctx.paint()
    _hill(ctx, 250, 26, 1.6, 0.4, "#b9cbbf")
    # Round trees on the far hill.
    rng = np.random.default_rng(7)
    for x in (60, 110, 590, 640, 700):
        r = rng.uniform(12, 18)
        ctx.arc(x, 300 - r * 0.5, r, 0, 2 * math.pi)
        ctx.set_source_rgb(*rgb("#91ad98"))
        ctx.fill()
    _hill(ctx, 300, 18, 2.4, 2.1, "#a3bba8")
    _hill(ctx, 345, 14, 1.2, 1.0, "#c5d3a9")
    _hill(ctx, 385, 10, 2.0, 0.2, "#b5c797")
    perch = world.UI["perchRow"]["loodus"] * H
    _branch(ctx, perch, -10, W + 10, 13, "#7a5a45", "#a3806a")
    # A twig with leaves off the branch at each end.
    for x, d in ((70, -1), (690, 1)):
        ctx.move_to(x, perch + 4)
        ctx.curve_to(x + d * 20, perch - 20, x + d * 40, perch - 30, x + d * 58, perch - 34)
        ctx.set_line_width(4)
        ctx.set_source_rgb(*rgb("#7a5a45"))
        ctx.stroke()
        for k, (lx, ly, a) in enumerate(((x + d * 30, perch - 22, -0.9), (x + d * 48, perch - 31, -0.3), (x + d * 58, perch - 34, 0.2))):
            _leaf(ctx, lx, ly, 24 - 3 * k, a if d > 0 else math.pi - a, "#7f9f6a" if k % 2 else "#6e8f5c")
    return surf


def talveaed_backdrop():
    surf = cairo.ImageSurface(cairo.FORMAT_RGB24, W, H)
    ctx = cairo.Context(surf)
    # Warm plaster wall.
    _grad(ctx, 0, 0, 0, H, [(0, "#d9cbb8"), (1, "#c8b7a2")])
    ctx.paint()
    # The window: a dusky snowy garden behind frosted panes.
    wx0, wy0, wx1, wy1 = 150, 26, 610, 232
    _grad(ctx, 0, wy0, 0, wy1, [(0, "#8fa6bd"), (0.7, "#c2d0db"), (1, "#e3e8ec")])
    ctx.rectangle(wx0, wy0, wx1 - wx0, wy1 - wy0)
    ctx.fill()
    ctx.save()
    ctx.rectangle(wx0, wy0, wx1 - wx0, wy1 - wy0)
    ctx.clip()
    _hill(ctx, 214, 10, 1.4, 0.8, "#eef2f4")
    for x in (200, 260, 520, 575):
        ctx.move_to(x, 214)
        ctx.line_to(x + 16, 150)
        ctx.line_to(x + 32, 214)
        ctx.close_path()
        ctx.set_source_rgb(*rgb("#7d94a6"))
        ctx.fill()
    rng = np.random.default_rng(3)
    for _ in range(90):
        ctx.arc(rng.uniform(wx0, wx1), rng.uniform(wy0, wy1), rng.uniform(0.8, 2.0), 0, 2 * math.pi)
        ctx.set_source_rgba(1, 1, 1, rng.uniform(0.5, 0.9))
        ctx.fill()
    # Frost creeping in from the corners.
    for cx, cy in ((wx0, wy1), (wx1, wy1)):
        g = cairo.RadialGradient(cx, cy, 5, cx, cy, 120)
        g.add_color_stop_rgba(0, 1, 1, 1, 0.75)
        g.add_color_stop_rgba(1, 1, 1, 1, 0)
        ctx.set_source(g)
        ctx.paint()
    ctx.restore()
    # Mullions and the frame.
    ctx.set_source_rgb(*rgb("#f0e9de"))
    for x in np.linspace(wx0, wx1, 4):
        ctx.rectangle(x - 5, wy0, 10, wy1 - wy0)
    ctx.rectangle(wx0, (wy0 + wy1) / 2 - 4, wx1 - wx0, 8)
    ctx.fill()
    ctx.rectangle(wx0 - 8, wy0 - 8, wx1 - wx0 + 16, wy1 - wy0 + 16)
    ctx.set_line_width(12)
    ctx.stroke()
    # Sill below the window and the floor of the room.
    ctx.rectangle(wx0 - 20, wy1 + 6, wx1 - wx0 + 40, 12)
    ctx.set_source_rgb(*rgb("#e8dfd1"))
    ctx.fill()
    _grad(ctx, 0, 330, 0, H, [(0, "#a89580"), (1, "#8f7d6a")])
    ctx.rectangle(0, 330, W, H - 330)
    ctx.fill()
    # Pots on the floor.
    for x, w, c in ((560, 60, "#b97a5a"), (640, 46, "#a86d50")):
        ctx.move_to(x, 350)
        ctx.line_to(x + w, 350)
        ctx.line_to(x + w * 0.85, 410)
        ctx.line_to(x + w * 0.15, 410)
        ctx.close_path()
        ctx.set_source_rgb(*rgb(c))
        ctx.fill()
        for k in range(5):
            _leaf(ctx, x + w / 2, 352, 40, -math.pi / 2 + (k - 2) * 0.45, "#6f8f64" if k % 2 else "#5f7f57")
    # The rod on its two brackets; its front half is the perch-front layer.
    perch = world.UI["perchRow"]["talveaed"] * H
    box = world.LAYERS[2]["box"]
    x0, x1 = box[0] * W, (box[0] + box[2]) * W
    for x in (x0 + 16, x1 - 16):
        ctx.rectangle(x - 4, perch, 8, 70)
        ctx.set_source_rgb(*rgb("#6b5a4b"))
        ctx.fill()
    _rod(ctx, x0, x1, perch, box[3] * H)
    return surf


def _rod(ctx, x0, x1, top, thick):
    _grad(ctx, 0, top, 0, top + thick, [(0, "#b48a63"), (0.45, "#946c4b"), (1, "#6e4f37")])
    ctx.rectangle(x0, top, x1 - x0, thick)
    ctx.fill()
    for x in (x0, x1):
        ctx.arc(x, top + thick / 2, thick / 2, 0, 2 * math.pi)
        ctx.fill()


def _layer_size(layer):
    _, _, bw, bh = layer["box"]
    return round(bw * W), round(bh * H)


def perch_front():
    layer = world.LAYERS[2]
    w, h = _layer_size(layer)
    surf = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    ctx = cairo.Context(surf)
    # The lower part of the rod, in front of the toes.
    _grad(ctx, 0, 0, 0, h, [(0, "#946c4b"), (1, "#6e4f37")])
    ctx.rectangle(h / 2, h * 0.35, w - h, h * 0.65)
    ctx.fill()
    for x in (h / 2, w - h / 2):
        ctx.arc(x, h / 2, h / 2, 0, math.pi)
        ctx.fill()
    return surf


def fern():
    layer = world.LAYERS[1]
    w, h = _layer_size(layer)
    surf = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    ctx = cairo.Context(surf)
    px = world.LAYERS[1]["pivot"][0] * W - layer["box"][0] * W
    base = h - 26
    # Fronds arching out of the pot, each a spine with paired leaflets.
    for k, (angle, length) in enumerate(((-2.2, 120), (-1.9, 150), (-1.55, 160), (-1.25, 150), (-0.95, 120), (-2.5, 90), (-0.7, 90))):
        ctx.save()
        ctx.translate(px, base)
        colour = "#5d8057" if k % 2 else "#6f9364"
        for i in range(1, 16):
            t = i / 16
            a = angle + 0.5 * t * t * (1 if angle > -1.57 else -1)
            x = math.cos(angle) * length * t + 0.3 * length * t * t * (1 if angle > -1.57 else -1)
            y = math.sin(angle) * length * t + 0.45 * length * t * t
            size = 18 * (1 - t) + 5
            for side in (1, -1):
                _leaf(ctx, x, y, size, a + side * 1.1, colour)
        ctx.restore()
    # The pot.
    ctx.move_to(px - 30, h - 34)
    ctx.line_to(px + 30, h - 34)
    ctx.line_to(px + 24, h)
    ctx.line_to(px - 24, h)
    ctx.close_path()
    ctx.set_source_rgb(*rgb("#b97a5a"))
    ctx.fill()
    ctx.rectangle(px - 33, h - 38, 66, 8)
    ctx.set_source_rgb(*rgb("#c98a68"))
    ctx.fill()
    return surf


def lamp(lit):
    layer = world.LAYERS[0]
    w, h = _layer_size(layer)
    surf = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    ctx = cairo.Context(surf)
    cx = layer["pivot"][0] * W - layer["box"][0] * W
    # Cord from the ceiling, then a little dome shade.
    ctx.move_to(cx, 0)
    ctx.line_to(cx, h - 50)
    ctx.set_line_width(2.5)
    ctx.set_source_rgb(*rgb("#4a4036"))
    ctx.stroke()
    bulb_y = h - 22
    if lit:
        g = cairo.RadialGradient(cx, bulb_y, 2, cx, bulb_y, 30)
        g.add_color_stop_rgba(0, 1, 0.93, 0.7, 0.95)
        g.add_color_stop_rgba(1, 1, 0.85, 0.55, 0)
        ctx.set_source(g)
        ctx.paint()
    ctx.arc(cx, bulb_y, 9, 0, 2 * math.pi)
    ctx.set_source_rgb(*rgb("#fff2c8" if lit else "#d8d2c4"))
    ctx.fill()
    ctx.move_to(cx - 30, h - 24)
    ctx.curve_to(cx - 28, h - 56, cx + 28, h - 56, cx + 30, h - 24)
    ctx.close_path()
    _grad(ctx, cx - 30, 0, cx + 30, 0, [(0, "#5f7a6c"), (1, "#3f5a4d")])
    ctx.fill()
    ctx.rectangle(cx - 5, h - 55, 10, 7)
    ctx.set_source_rgb(*rgb("#4a4036"))
    ctx.fill()
    return surf


def _webp(surf, path, quality, alpha):
    path.parent.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        png = Path(tmp) / "p.png"
        surf.write_to_png(str(png))
        args = ["cwebp", "-quiet", "-q", str(quality), "-m", "6", "-metadata", "none"]
        if alpha:
            args += ["-alpha_q", "100", "-exact"]
        subprocess.run(args + [str(png), "-o", str(path)], check=True)


def write_all(pack):
    _webp(loodus(), pack / "backdrop.webp", 80, False)
    _webp(talveaed_backdrop(), pack / "talveaed" / "backdrop.webp", 80, False)
    _webp(fern(), pack / "talveaed" / "fern.webp", 85, True)
    _webp(lamp(False), pack / "talveaed" / "lamp.webp", 85, True)
    _webp(lamp(True), pack / "talveaed" / "lamp-lit.webp", 85, True)
    _webp(perch_front(), pack / "talveaed" / "perch-front.webp", 85, True)
