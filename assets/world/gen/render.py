"""Renders one clip: every frame drawn, measured and piped into the VP9 encoder."""
import io
import subprocess

import cairo
import numpy as np

import bird
import measure
import world
from motion import KEY_RATE, MOTIONS

W, H = bird.WIDTH, bird.HEIGHT
SHRINK = bird.PX_PER_PT // bird.VIDEO_PX_PER_PT
VW, VH = W // SHRINK, H // SHRINK
# The contact sheet's window onto the picture, around the bird.
CROP = (178, 30, 380, 300)


def _surface(fmt=cairo.FORMAT_ARGB32):
    return cairo.ImageSurface(fmt, W, H)


def _origin(ctx):
    ctx.translate(bird.MIRROR_PX, bird.FOOT_ROW)


def picture(look, pose):
    """The frame in premultiplied BGRA (cairo's own layout)."""
    surf = _surface()
    ctx = cairo.Context(surf)
    ctx.set_antialias(cairo.ANTIALIAS_GOOD)
    _origin(ctx)
    bird.draw(ctx, look, pose)
    surf.flush()
    return surf


def part_mask(look, pose, part):
    surf = _surface(cairo.FORMAT_A8)
    ctx = cairo.Context(surf)
    _origin(ctx)
    bird.draw(ctx, look, pose, bird.Parts.only(part), mono=True)
    surf.flush()
    stride = surf.get_stride()
    a = np.frombuffer(surf.get_data(), np.uint8).reshape(H, stride)[:, :W]
    return measure.mask_of(a)


def alpha_of(surf):
    return np.frombuffer(surf.get_data(), np.uint8).reshape(H, W, 4)[:, :, 3]


def masks(look, pose):
    surf = picture(look, pose)
    return surf, measure.mask_of(alpha_of(surf)), part_mask(look, pose, "feet"), part_mask(look, pose, "head")


def frame_row(look, pose, rest):
    _, body, feet, head = masks(look, pose)
    return measure.row(body, feet, head, rest)


def rest_mask(look):
    return masks(look, bird.REST)[1]


# Ticks of the motion curves per picture.
STEP = KEY_RATE // world.FPS
assert STEP * world.FPS == KEY_RATE, "the picture rate must divide the motion curves' tick rate"


def ticks_of(clip):
    """The clip's length on the motion curves' clock: a loop's period, or up to and including a
    one-shot's last picture."""
    return clip.frames * STEP if clip.loop else (clip.frames - 1) * STEP + 1


def pose_at(bird_name, clip, f):
    """The pose of picture f: the curves sampled on its tick, so that every picture, and with it
    every junction and rest picture, lies on one of them."""
    if clip.name == "elab":
        return MOTIONS["elab"](f * STEP, ticks_of(clip), clip.rest * STEP, clip.rest_end * STEP)
    return MOTIONS[clip.name](f * STEP, ticks_of(clip))


def video_frame(surf):
    """The frame at the video's size: each pixel the rounded mean of a square of the drawing's
    (premultiplied, so the mean is the right blend)."""
    a = np.frombuffer(surf.get_data(), np.uint8).reshape(H, W, 4).astype(np.uint16)
    n = SHRINK * SHRINK
    s = a.reshape(VH, SHRINK, VW, SHRINK, 4).sum(axis=(1, 3))
    return ((s + n // 2) // n).astype(np.uint8).tobytes()


def encoder(path, threads):
    return subprocess.Popen(
        ["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra",
         "-s", f"{VW}x{VH}", "-r", str(world.FPS), "-i", "-",
         "-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p", "-b:v", "0", "-crf", "32",
         "-deadline", "good", "-cpu-used", "4", "-row-mt", "1", "-threads", str(threads),
         "-auto-alt-ref", "0", "-g", str(world.FPS), "-an",
         "-fflags", "+bitexact", "-flags:v", "+bitexact", "-map_metadata", "-1",
         path],
        stdin=subprocess.PIPE)


def samples(n, count=6):
    return sorted({round(i * (n - 1) / (count - 1)) for i in range(count)})


def render_clip(job):
    """Worker: (bird name, clip, output path, threads) → measurements and review pictures."""
    name, clip, out_path, threads = job
    look = bird.LOOKS[name]
    rest = rest_mask(look)
    keep = {0, clip.frames - 1, clip.rest, clip.rest_end % clip.frames}
    sample_at = samples(clip.frames)
    rows, kept, review = [], {}, {}
    below_feet = 0
    proc = encoder(out_path, threads)
    try:
        for f in range(clip.frames):
            pose = pose_at(name, clip, f)
            surf, body, feet, head = masks(look, pose)
            rows.append(measure.row(body, feet, head, rest))
            ys = np.flatnonzero(body.any(axis=1))
            if ys.size:
                below_feet = max(below_feet, int(ys[-1]) - bird.FOOT_ROW)
            if f in keep:
                kept[f] = np.packbits(body)
            if f in sample_at:
                review[f] = _crop_png(surf)
            proc.stdin.write(video_frame(surf))
    finally:
        proc.stdin.close()
        code = proc.wait()
    if code != 0:
        raise RuntimeError(f"ffmpeg failed on {out_path}")
    return {"bird": name, "clip": clip.name, "rows": rows, "kept": kept, "review": review,
            "belowFeetPx": below_feet}


def _crop_png(surf):
    x, y, w, h = CROP
    out = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    ctx = cairo.Context(out)
    ctx.set_source_surface(surf, -x, -y)
    ctx.paint()
    buf = io.BytesIO()
    out.write_to_png(buf)
    return buf.getvalue()


def unpack(packed):
    return np.unpackbits(packed, count=W * H).reshape(H, W).astype(bool)
