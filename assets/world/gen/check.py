"""Opt-in check of the committed clips against their sheets (needs ffmpeg, cairo and numpy).

Every clip's video holds as many pictures, at the rate, as its sheet says; and for a sample of
its frames:
- the decoded video's alpha, measured again, gives the sheet's silhouette numbers (body columns,
  crest row, the twelve bands) within the encoder's blur;
- the generator's own frame dump of that frame, measured again, gives the whole sheet row exactly
  (feet and head are told apart only in the drawing, not in the video).

    scripts/gen-world.sh check
Exits non-zero and names every mismatch.
"""
import json
import subprocess
import sys
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import bird  # noqa: E402
import measure  # noqa: E402
import render  # noqa: E402
import world  # noqa: E402

OUT = HERE.parent / "out" / "worlds-room"
# VP9's alpha is lossy: an edge may move by a video pixel or two (each a square of the sheet's),
# and a part thinner than a video pixel may fade below half opacity, one more.
TOLERANCE_PX = 3 * render.SHRINK


def decoded_alpha(path, frames):
    select = "+".join(f"eq(n\\,{f})" for f in frames)
    raw = subprocess.run(
        ["ffmpeg", "-v", "error", "-c:v", "libvpx-vp9", "-i", str(path), "-vf", f"select={select}",
         "-vsync", "0", "-f", "rawvideo", "-pix_fmt", "rgba", "-"],
        check=True, capture_output=True).stdout
    size = render.VW * render.VH * 4
    if len(raw) != size * len(frames):
        raise RuntimeError(f"{path}: decoded {len(raw) // size} of {len(frames)} frames")
    # Back to the sheet's pixels, each video pixel as its square.
    return [np.frombuffer(raw[i * size:(i + 1) * size], np.uint8).reshape(render.VH, render.VW, 4)[:, :, 3]
            .repeat(render.SHRINK, axis=0).repeat(render.SHRINK, axis=1)
            for i in range(len(frames))]


def video_rate_and_count(path):
    """(pictures a second, pictures) of the video's stream, as the container tells them."""
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
         "-show_entries", "stream=r_frame_rate,nb_read_packets", "-of", "csv=p=0", str(path)],
        check=True, capture_output=True, text=True).stdout.strip()
    rate, count = out.split(",")
    num, den = rate.split("/")
    return int(num) / int(den), int(count)


def near(a, b):
    return abs(a - b) <= TOLERANCE_PX


def check_clip(name, clip, sheet, faults):
    table = sheet["tables"][clip.name]
    video = OUT / world.ROOT / name / f"{clip.name}.webm"
    listed = sheet["clips"][clip.name]
    rate, count = video_rate_and_count(video)
    if (rate, count) != (listed["fps"], listed["frames"]) or len(table) != count:
        faults.append(f"{name}/{clip.name}: {count} pictures at {rate:g} a second in the video, "
                      f"{listed['frames']} at {listed['fps']} in the sheet ({len(table)} rows)")
    frames = sorted({0, clip.frames // 3, 2 * clip.frames // 3, clip.frames - 1})
    look = bird.LOOKS[name]
    rest = render.rest_mask(look)
    alphas = decoded_alpha(video, frames)
    for f, alpha in zip(frames, alphas):
        row = table[f]
        where = f"{name}/{clip.name} frame {f}"
        dumped = render.frame_row(look, render.pose_at(name, clip, f), rest)
        if dumped != row:
            faults.append(f"{where}: the sheet row is not the frame dump's ({row} vs {dumped})")
        (x0, x1, top), bands = measure.silhouette_row(measure.mask_of(alpha))
        for label, got, want in (("body from", x0, row[2]), ("body to", x1, row[3]), ("crest", top, row[4])):
            if not near(got, want):
                faults.append(f"{where}: {label} {got} in the video, {want} in the sheet")
        for b in range(measure.BANDS):
            got, want = bands[2 * b:2 * b + 2], row[10 + 2 * b:12 + 2 * b]
            if (got[0] < 0) != (want[0] < 0):
                # A band the silhouette only grazes may fall either side of the threshold.
                continue
            if got[0] >= 0 and not (near(got[0], want[0]) and near(got[1], want[1])):
                faults.append(f"{where}: band {b} {got} in the video, {want} in the sheet")


def main():
    faults = []
    for name in world.BIRDS:
        sheet = json.loads((OUT / "sheets" / f"{name}.json").read_text())
        for clip in world.CLIPS[name].values():
            check_clip(name, clip, sheet, faults)
            print(f"check: {name}/{clip.name}", flush=True)
    for f in faults:
        print("check: " + f)
    print(f"check: {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
