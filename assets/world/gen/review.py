"""Contact sheets for review (not embedded): a few frames of every clip on a checkerboard, the
rest picture at the popover's size on light and dark grounds, and both stages by day and by
night with the birds at home."""
import io
import subprocess
import tempfile
from pathlib import Path

import cairo
import numpy as np

import bird
import measure
import motion
import render
import scenery
import world

CELL = 0.5  # the sheet shows frames at half size


def _checker(ctx, x, y, w, h, size=10):
    for j in range(int(h // size) + 1):
        for i in range(int(w // size) + 1):
            ctx.rectangle(x + i * size, y + j * size, min(size, w - i * size), min(size, h - j * size))
            shade = 0.86 if (i + j) % 2 else 0.74
            ctx.set_source_rgb(shade, shade, shade)
            ctx.fill()


def _label(ctx, x, y, text, size=13, colour=(0.15, 0.15, 0.18)):
    ctx.select_font_face("sans", cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_NORMAL)
    ctx.set_font_size(size)
    ctx.set_source_rgb(*colour)
    ctx.move_to(x, y)
    ctx.show_text(text)


def contact_sheets(results, folder):
    folder.mkdir(parents=True, exist_ok=True)
    _, _, cw, ch = render.CROP
    cell_w, cell_h = cw * CELL, ch * CELL
    for name in world.BIRDS:
        clips = list(world.CLIPS[name].values())
        cols = 6
        small_h = 150
        width = int(120 + cols * (cell_w + 6))
        height = int(len(clips) * (cell_h + 22) + small_h + 40)
        sheet = cairo.ImageSurface(cairo.FORMAT_RGB24, width, height)
        ctx = cairo.Context(sheet)
        ctx.set_source_rgb(1, 1, 1)
        ctx.paint()
        for r, clip in enumerate(clips):
            y = 10 + r * (cell_h + 22)
            _label(ctx, 8, y + cell_h / 2, clip.name)
            _label(ctx, 8, y + cell_h / 2 + 16, f"{clip.frames} f", 11, (0.4, 0.4, 0.45))
            shots = results[name][clip.name]["review"]
            for c, f in enumerate(sorted(shots)):
                x = 120 + c * (cell_w + 6)
                _checker(ctx, x, y, cell_w, cell_h)
                img = cairo.ImageSurface.create_from_png(io.BytesIO(shots[f]))
                ctx.save()
                ctx.translate(x, y)
                ctx.scale(CELL, CELL)
                ctx.set_source_surface(img, 0, 0)
                ctx.paint()
                ctx.restore()
                _label(ctx, x + 2, y + cell_h + 13, f"frame {f}", 10, (0.4, 0.4, 0.45))
        _popover_row(ctx, name, 10, height - small_h - 20, width - 20, small_h)
        sheet.write_to_png(str(folder / f"{name}.png"))


def _popover_row(ctx, name, x, y, w, h):
    """The rest picture at about 75 px tall (popover size) on light, dark and mid grounds."""
    grounds = [("light", (0.96, 0.96, 0.95), (0.4, 0.4, 0.4)), ("dark", (0.12, 0.13, 0.15), (0.7, 0.7, 0.7)),
               ("mid", (0.55, 0.6, 0.62), (0.15, 0.17, 0.2))]
    look = bird.LOOKS[name]
    crest_px = 176.0
    scale = 75.0 / crest_px
    gw = w / len(grounds)
    for i, (label, colour, ink) in enumerate(grounds):
        gx = x + i * gw
        ctx.rectangle(gx, y, gw - 8, h)
        ctx.set_source_rgb(*colour)
        ctx.fill()
        for k, pose in enumerate((bird.REST, _sleeping())):
            ctx.save()
            ctx.translate(gx + gw * (0.3 + 0.4 * k), y + h - 35)
            ctx.scale(scale, scale)
            bird.draw(ctx, look, pose)
            ctx.restore()
        ctx.rectangle(gx + 10, y + h - 35, gw - 28, 3)
        ctx.set_source_rgb(0.45, 0.34, 0.26)
        ctx.fill()
        _label(ctx, gx + 6, y + 16, label, 11, ink)


def _sleeping():
    return motion.sitSleep(0, 240)


# The popover's own ground around its stage, by day and by night.
THEMES = (("day", (0.957, 0.945, 0.918), (0.12, 0.14, 0.13)),
          ("night", (0.09, 0.11, 0.11), (0.93, 0.94, 0.93)))


def _pixels(surf):
    surf.flush()
    h, stride = surf.get_height(), surf.get_stride()
    return np.frombuffer(surf.get_data(), np.uint8).reshape(h, stride // 4, 4)[:, :surf.get_width()]


def stage_previews(pack, folder):
    """Each stage as the popover shows it, by day and by night (the lamp lit): backdrop, layers
    and the birds at home on the perch, at two pixels per point and below at one, on the
    popover's ground. Answers, per stage, theme and bird, the share of the bird's upper outline
    that does not stand out from the stage behind it."""
    def picture(rel):
        with tempfile.TemporaryDirectory() as tmp:
            png = Path(tmp) / "p.png"
            subprocess.run(["dwebp", "-quiet", str(pack / rel), "-o", str(png)], check=True)
            return cairo.ImageSurface.create_from_png(str(png))

    w, h = scenery.W, scenery.H
    weak = {}
    for stage in world.manifest()["stages"]:
        layers = stage.get("layers", [])
        shots = []
        for theme, _, _ in THEMES:
            full = cairo.ImageSurface(cairo.FORMAT_RGB24, w, h)
            ctx = cairo.Context(full)
            ctx.set_source_surface(picture(stage["backdrop"]), 0, 0)
            ctx.paint()

            def put(layer, file):
                x, y, _, _ = layer["box"]
                ctx.set_source_surface(picture(file), x * w, y * h)
                ctx.paint()

            for layer in layers:
                if not layer.get("front"):
                    put(layer, layer.get("lit", layer["file"]) if theme == "night" else layer["file"])
            perch = world.UI["perchRow"][stage["id"]] * h
            for name in world.BIRDS:
                look = bird.LOOKS[name]
                (_, _, crest), _ = measure.silhouette_row(render.rest_mask(look))
                scale = world.STAGE["sizeShare"] * w / (bird.FOOT_ROW - crest)
                alone = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
                bc = cairo.Context(alone)
                bc.translate(world.STAGE["homes"][name] * w, perch)
                bc.scale(scale * world.STAGE["facing"][name], scale)
                bird.draw(bc, look, bird.REST)
                weak[(stage["id"], theme, name)] = measure.weak_back_share(_pixels(alone), _pixels(full)[..., :3])
                ctx.set_source_surface(alone, 0, 0)
                ctx.paint()
            for layer in layers:
                if layer.get("front"):
                    put(layer, layer["file"])
            shots.append(full)
        pad, label = 12, 22
        sheet = cairo.ImageSurface(cairo.FORMAT_RGB24, 2 * w + 3 * pad, h + h // 2 + 2 * label + 3 * pad)
        sc = cairo.Context(sheet)
        split = w + pad + pad // 2
        for i, ((theme, ground, ink), full) in enumerate(zip(THEMES, shots)):
            sc.rectangle(i * split, 0, split, sheet.get_height())
            sc.set_source_rgb(*ground)
            sc.fill()
            x = i * (w + pad)
            figures = ", ".join(f"{n} {weak[(stage['id'], theme, n)] * 100:.0f} %" for n in world.BIRDS)
            _label(sc, x + pad, pad + 14, f"{stage['id']} by {theme}; upper outline not standing out: {figures}", 13, ink)
            sc.set_source_surface(full, x + pad, label + pad)
            sc.paint()
            sc.save()
            sc.translate(x + pad, label + 2 * pad + h)
            sc.scale(0.5, 0.5)
            sc.set_source_surface(full, 0, 0)
            sc.get_source().set_filter(cairo.FILTER_GOOD)
            sc.paint()
            sc.restore()
        sheet.write_to_png(str(folder / f"stage-{stage['id']}.png"))
    return weak
