"""Makes every file of the room pack and the world pack from source.

    /usr/bin/python3 assets/world/gen/build.py [--jobs N]

Writes assets/world/out/ (embedded by the desktop build under the same paths), the review
contact sheets in assets/world/review/, and assets/world/hashes.json, which records what the
generator made so that a test can tell when the committed files fall behind the generator.
"""
import argparse
import hashlib
import json
import os
import shutil
import sys
from multiprocessing import Pool
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import bird  # noqa: E402
import measure  # noqa: E402
import render  # noqa: E402
import review  # noqa: E402
import scenery  # noqa: E402
import sound  # noqa: E402
import world  # noqa: E402

ASSETS = HERE.parent
OUT = ASSETS / "out"
ROOM = "worlds-room"
SOUNDS = "worlds-sounds"


def write_json(path, value, compact=False):
    path.parent.mkdir(parents=True, exist_ok=True)
    text = json.dumps(value, separators=(",", ":")) if compact else json.dumps(value, indent=1)
    path.write_text(text + "\n")


def generator_hash():
    """One hash over the generator's sources (and the command that runs it)."""
    h = hashlib.sha256()
    files = sorted(HERE.glob("*.py")) + [ASSETS.parent.parent / "scripts" / "gen-world.sh"]
    for f in files:
        h.update(f.name.encode() + b"\0" + f.read_bytes() + b"\0")
    return h.hexdigest()


def join_frames(clip):
    """(exit frame, picture that would come after it, entry frame) of a clip's default junction."""
    rest_end = clip.rest_end % clip.frames
    if clip.loop:
        out = clip.frames - 1
        return out, 0, clip.rest
    out = rest_end - 1
    return out, rest_end, clip.rest


def measured_joins(clips, kept):
    """Every cut from one clip's exit into another's entry, with its silhouette cost."""
    joins = {}
    for a in clips.values():
        a_out, a_next, _ = join_frames(a)
        entries = {}
        for b in clips.values():
            if b.name == a.name and not a.loop:
                continue  # elab's cut into itself is the world's self join
            _, _, b_in = join_frames(b)
            cost = int(np.count_nonzero(kept[a.name][a_next] ^ kept[b.name][b_in]))
            at_ends = int(np.count_nonzero(kept[a.name][a.frames - 1] ^ kept[b.name][0]))
            entries[b.name] = {"joinOut": a_out, "joinIn": b_in, "costX": cost,
                               "costAtEndsX": at_ends, "limitX": world.JOIN_LIMIT_PX,
                               "verdict": "OK" if cost <= world.JOIN_LIMIT_PX else "FAIL"}
        joins[a.name] = entries
    return joins


def self_joins(name, clips, kept):
    """The breath clips' cuts into themselves, each checked like any other junction."""
    joins = {}
    for clip_name in world.ENGINE["breaths"][name]:
        c = clips[clip_name]
        out, after, entry = join_frames(c)
        cost = int(np.count_nonzero(kept[c.name][after] ^ kept[c.name][entry]))
        if cost > world.JOIN_LIMIT_PX:
            raise RuntimeError(f"{name}/{c.name}: its cut into itself differs by {cost} px")
        joins[c.name] = {"at": [out, entry]}
    return joins


def travel_of(clip, rows):
    if clip.name not in world.TRAVEL:
        return None
    # The sidestep's body travel, from the measured feet: their middle column per frame.
    mids = [(r[0] + r[1]) / 2 for r in rows]
    return [round(m - mids[0], 2) for m in mids]


def bird_files(name, results):
    clips = world.CLIPS[name]
    rows = {c: results[c]["rows"] for c in clips}
    kept = {c: {f: render.unpack(p) for f, p in results[c]["kept"].items()} for c in clips}
    joins = measured_joins(clips, kept)
    extents = {c: [min(r[2] for r in rows[c]), max(r[3] for r in rows[c])] for c in clips}
    extent = [min(e[0] for e in extents.values()), max(e[1] for e in extents.values())]
    sprite_clips, engine_clips, summary = {}, {}, {}
    for c in clips.values():
        out, _, entry = join_frames(c)
        last = rows[c.name][-1]
        entry_row = {
            "vp9": c.name + ".webm", "frames": c.frames, "fps": world.FPS, "loop": c.loop,
            "facing": "right", "startsIn": c.starts, "endsIn": c.ends,
            "heightPx": bird.HEIGHT, "padTopPx": 0, "widthPx": bird.WIDTH, "offsetPx": 0,
            "alpha": "premultiplied",
            "restFrames": [] if c.starts == "doze" and c.ends == "doze" else
            sorted({f for f, pose in ((c.rest, c.starts), (c.rest_end % c.frames, c.ends)) if pose == "perch"}),
            "joinOut": out, "joinIn": entry, "joins": joins[c.name],
            "endCenterPx": (last[2] + last[3]) / 2,
            "ms": round(c.frames * 1000 / world.FPS), "audio": f"{name}/{c.name}.m4a",
            "audioMs": round(c.frames * 1000 / world.FPS),
        }
        travel = travel_of(c, rows[c.name])
        if travel is not None:
            entry_row["travelPx"] = travel
            entry_row["travelNetPx"] = travel[-1]
        sprite_clips[c.name] = entry_row
        engine_clips[c.name] = {
            "alpha": "premultiplied", "fps": world.FPS, "rootPx": [0] * c.frames,
            "startBase": c.starts, "endBase": c.ends, "loop": c.loop,
            "belowFeetPx": results[c.name]["belowFeetPx"],
            "notes": "drawn on its spot; sidesteps travel inside the picture"}
        summary[c.name] = {"frames": c.frames, "fps": world.FPS, "loop": c.loop,
                           "startsIn": c.starts, "endsIn": c.ends}
    top = {"width": bird.WIDTH, "height": bird.HEIGHT, "footRow": bird.FOOT_ROW,
           "pxPerPt": bird.PX_PER_PT, "mirrorPx": bird.MIRROR_PX,
           # Every other pixel figure is the drawing's; only the videos are encoded smaller.
           "videoPxPerPt": bird.VIDEO_PX_PER_PT}
    sprite = {"schema": "sprite-1", **top, "extents": extents, "extent": extent,
              "clips": sprite_clips, "_seed": "generated by assets/world/gen"}
    engine = {"schema": "kassimootor-sidecar-1", "clips": engine_clips}
    sheet = {"cat": name, "clips": summary, "extents": extents, "footRow": bird.FOOT_ROW,
             "height": bird.HEIGHT, "mirrorPx": bird.MIRROR_PX, "pxPerPt": bird.PX_PER_PT,
             "stories": {}, "tableColumns": measure.COLUMNS, "tables": rows}
    base = OUT / ROOM
    write_json(base / world.ROOT / name / "sprite.json", sprite)
    write_json(base / world.ROOT / name / "engine.json", engine, compact=True)
    write_json(base / "sheets" / f"{name}.json", sheet, compact=True)
    return self_joins(name, clips, kept)


def room_files(selfjoins):
    files = []
    for name in world.BIRDS:
        files += [f"{world.ROOT}/{name}/{c}.webm" for c in world.CLIPS[name]]
        files += [f"{world.ROOT}/{name}/engine.json", f"{world.ROOT}/{name}/sprite.json"]
    files.append("world.json")
    write_json(OUT / ROOM / "room.json", {
        "roots": [world.ROOT], "cats": list(world.BIRDS), "world": world.WORLD, "files": files})
    # The room plays a clip under 50 pictures a second only when it is listed here: ours all are.
    every_clip = sorted({c for name in world.BIRDS for c in world.CLIPS[name]})
    engine = {**world.ENGINE, "allowed24": every_clip, "selfJoins": selfjoins}
    write_json(OUT / ROOM / "world.json", {
        "world": world.WORLD, "schema": 1, "actors": world.ACTORS, "engine": engine,
        "stage": world.STAGE, "ui": world.UI,
        "_note": "generated from assets/world/gen/world.py"})


def render_clips(jobs):
    tasks = []
    for name in world.BIRDS:
        folder = OUT / ROOM / world.ROOT / name
        folder.mkdir(parents=True, exist_ok=True)
        for c in world.CLIPS[name].values():
            tasks.append((name, c, str(folder / (c.name + ".webm")), 1))
    # Longest first so that the pool drains evenly.
    tasks.sort(key=lambda t: -t[1].frames)
    results = {name: {} for name in world.BIRDS}
    with Pool(jobs) as pool:
        for r in pool.imap_unordered(render.render_clip, tasks):
            results[r["bird"]][r["clip"]] = r
            print(f"gen-world: {r['bird']}/{r['clip']} ({len(r['rows'])} frames)", flush=True)
    return results


def record_hashes():
    files = {}
    for p in sorted(OUT.rglob("*")):
        if p.is_file():
            files[p.relative_to(OUT).as_posix()] = hashlib.sha256(p.read_bytes()).hexdigest()
    write_json(ASSETS / "hashes.json", {"generator": generator_hash(), "files": files})


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--jobs", type=int, default=min(6, os.cpu_count() or 1))
    args = ap.parse_args()
    if OUT.exists():
        shutil.rmtree(OUT)
    OUT.mkdir(parents=True)
    results = render_clips(args.jobs)
    selfjoins = {name: bird_files(name, results[name]) for name in world.BIRDS}
    room_files(selfjoins)
    write_json(OUT / "worlds" / world.PACK / "manifest.json", world.manifest())
    scenery.write_all(OUT / "worlds" / world.PACK)
    sound.write_all(OUT / SOUNDS)
    review.contact_sheets(results, ASSETS / "review")
    weak = review.stage_previews(OUT / "worlds" / world.PACK, ASSETS / "review")
    for (stage, theme, name), share in sorted(weak.items()):
        print(f"gen-world: {name} on {stage} by {theme}: {share:.1%} of the upper outline does not stand out")
    faint = [k for k, share in weak.items() if share > world.WEAK_BACK_LIMIT]
    if faint:
        raise SystemExit(f"gen-world: a bird's back fades into its stage: {sorted(faint)}")
    record_hashes()
    total = sum(p.stat().st_size for p in OUT.rglob("*") if p.is_file())
    print(f"gen-world: {total:,} bytes in {OUT}")


if __name__ == "__main__":
    main()
