import { describe, expect, it } from "vitest";
import { advance, simulate, tailStart, type Gate, type OtherPicture } from "./plan";
import { buildSheet, type Clip } from "./sheet";
import type { Geo } from "./geometry";
import { row, rows, sprite } from "./testdata/room";

// Clips of a box bird whose feet and body both span columns 45 to 54: 5 points wide at k = 1/2,
// [22.5, 27.5] when standing at x 0.
const narrow = { feet: [45, 54] as [number, number], body: [45, 54] as [number, number], bands: [2, 9, -5] as [number, number, number] };

function sheetOf(clips: Record<string, Record<string, unknown>>, engineClips: Record<string, unknown> = {}) {
  const files = new Set(Object.keys(clips).map((c) => `r/isane/${c}.webm`));
  return buildSheet("isane", [{ root: "r", sprite: sprite(clips), engine: { clips: engineClips } }], ["r"], files, {}).clips as Record<string, Clip>;
}

const clips = sheetOf(
  {
    still: { frames: 4 },
    slide: { frames: 4 },
    loop: { frames: 4, loop: true },
    turn: { frames: 2, endsFacing: "left", shiftPx: 6 },
    wide: { frames: 2 },
    raw: { frames: 2 },
  },
  { slide: { rootPx: [2, 2, 2, 2] }, loop: { rootPx: [1, 1, 1, 1] } },
);

const geo: Geo = {
  scale: 1,
  groundY: 0,
  extents: { still: rows(4, narrow), slide: rows(4, narrow), loop: rows(4, narrow), turn: rows(2, narrow), wide: rows(2) },
};

const gate = (limits: [number, number], extra: Partial<Gate> = {}): Gate => ({ limits, obstacles: [], overlapAllowance: 0, inFront: true, other: null, ...extra });

describe("simulating legs", () => {
  it("lets the feet pass a perch end by 0.4 points but not by 0.6", () => {
    const legs = [{ clip: clips.still!, from: 0, to: 4 }];
    const pass = simulate(geo, legs, 0, 1, gate([0, 27.1]));
    expect(pass).toMatchObject({ ok: true, feetMin: 22.5, feetMax: 27.5, bodyMin: 22.5, bodyMax: 27.5 });
    const fail = simulate(geo, legs, 0, 1, gate([0, 26.9]));
    expect(fail.ok).toBe(false);
    expect(fail.why).toBe("feet past the edge: still frame 0, feet 22.5 to 27.5, perch 0 to 26.9");
    expect(simulate(geo, legs, 0, 1, gate([22.9, 40])).ok).toBe(true);
    expect(simulate(geo, legs, 0, 1, gate([23.1, 40])).ok).toBe(false);
  });

  it("holds the body to the room unless the test is unlimited or the leg open", () => {
    const legs = [{ clip: clips.wide!, from: 0, to: 2 }];
    const g = gate([21, 29]);
    const fail = simulate(geo, legs, 0, 1, g);
    expect(fail.why).toBe("body past the room's end: wide frame 0, body 20 to 30, room 21 to 29");
    expect(simulate(geo, legs, 0, 1, g, { unlimited: true })).toMatchObject({ ok: true, bodyMin: 20, bodyMax: 30 });
    expect(simulate(geo, legs, 0, 1, g, { openLegs: [0] }).ok).toBe(true);
  });

  it("fails an unmeasured clip by name", () => {
    expect(simulate(geo, [{ clip: clips.raw!, from: 0, to: 2 }], 0, 1, gate([0, 100])).why).toBe("raw: not measured yet");
  });

  it("follows the root travel and ends where the travel leaves the bird", () => {
    // 2 px a frame is 1 point; the feet of frame 3 stand 3 points on.
    const r = simulate(geo, [{ clip: clips.slide!, from: 0, to: 4 }], 0, 1, gate([0, 100]));
    expect(r).toMatchObject({ ok: true, feetMin: 22.5, feetMax: 30.5, endX: 4, endFacing: 1 });
    const back = simulate(geo, [{ clip: clips.slide!, from: 0, to: 4 }], 0, -1, gate([0, 100]));
    expect(back).toMatchObject({ feetMin: 19.5, feetMax: 27.5, endX: -4 });
    // Starting from frame 2 the origin lies back, so the bird stays where it is at frame 2.
    expect(simulate(geo, [{ clip: clips.slide!, from: 2, to: 4 }], 0, 1, gate([0, 100]))).toMatchObject({ feetMin: 22.5, endX: 2 });
  });

  it("runs a loop past its frame count and a one-shot only to its end", () => {
    const loop = simulate(geo, [{ clip: clips.loop!, from: 2, to: 10 }], 0, 1, gate([0, 100]));
    expect(loop).toMatchObject({ ok: true, endX: 4, feetMax: 27.5 + 3.5 });
    const shot = simulate(geo, [{ clip: clips.slide!, from: 0, to: 99 }], 0, 1, gate([0, 100]));
    expect(shot.endX).toBe(4);
  });

  it("turns the bird at the end of a turning clip and lines up the next clip", () => {
    const r = simulate(geo, [{ clip: clips.turn!, from: 0, to: 2 }, { clip: clips.still!, from: 0, to: 4 }], 0, 1, gate([-100, 100]));
    // Turn shift: 6 + 100 − 2 × 50 px = 3 points.
    expect(r).toMatchObject({ ok: true, endX: 3, endFacing: -1 });
    expect(advance(geo, clips.turn!, 0, 1, 2, null)).toEqual({ x: 3, facing: -1 });
  });

  it("keeps the body out of the other bird beyond the allowance", () => {
    const legs = [{ clip: clips.still!, from: 0, to: 1 }];
    const g = gate([0, 100], { obstacles: [[26, 40]], overlapAllowance: 1 });
    expect(simulate(geo, legs, 0, 1, g).why).toBe("covers the other cat by 1.5 pt: still frame 0");
    expect(simulate(geo, legs, 0, 1, { ...g, overlapAllowance: 1.5 })).toMatchObject({ ok: true, overlapMax: 1.5 });
    expect(simulate(geo, legs, 0, 1, g, { bodies: false }).ok).toBe(true);
  });
});

describe("faces", () => {
  // The other bird's head spans [25, 30] at x 0 and rows 10 to 20 (y 15 to 20).
  const other: OtherPicture = { geo: { ...geo, extents: { wide: [row()] } }, clip: clips.wide!, frame: 0, x: 0, facing: 1 };
  const legs = [{ clip: clips.still!, from: 0, to: 1 }];
  const withOther = (inFront: boolean) => gate([-100, 100], { other, inFront });

  it("tests faces only when asked", () => {
    expect(simulate(geo, legs, 0, 1, withOther(true)).ok).toBe(true);
  });

  it("drawn in front, refuses to cover the other's face; drawn behind, to hide its own", () => {
    // Standing at x 4 the box bird's bands span [24, 29], 4 points over the other's head, and its own
    // head [29, 34] lies 1 point under the other's picture.
    expect(simulate(geo, legs, 4, 1, withOther(true), { faces: true }).why).toBe("would cover the other cat's face: still frame 0");
    expect(simulate(geo, legs, 4, 1, withOther(false), { faces: true }).why).toBe("its face would go behind the other cat: still frame 0");
    expect(simulate(geo, legs, 4, 1, withOther(false), { faces: true, asFront: true }).why).toBe("would cover the other cat's face: still frame 0");
    // At x 0.4 the bands reach 0.4 points into the face: allowed, unless the face is widened.
    expect(simulate(geo, legs, 0.4, 1, withOther(true), { faces: true }).ok).toBe(true);
    expect(simulate(geo, legs, 0.4, 1, withOther(true), { faces: true, faceMargin: 1 }).ok).toBe(false);
  });

  it("lets a loop or a pass leg cover a face for at most passMax pictures", () => {
    const loopLegs = [{ clip: clips.loop!, from: 0, to: 3 }];
    // The loop travels 0.5 points a frame, so from x 3 each of its pictures covers the face.
    expect(simulate(geo, loopLegs, 3, 1, withOther(true), { faces: true, passMax: 3 })).toMatchObject({ ok: true, passFrames: 3 });
    expect(simulate(geo, loopLegs, 3, 1, withOther(true), { faces: true, passMax: 2 }).why).toBe(
      "the pass covers a face too long (3 pictures): would cover the other cat's face: loop frame 2",
    );
    expect(simulate(geo, loopLegs, 3, 1, withOther(true), { faces: true }).ok).toBe(false);
    const shot = [{ clip: clips.still!, from: 0, to: 2 }];
    expect(simulate(geo, shot, 4, 1, withOther(true), { faces: true, passMax: 5 }).ok).toBe(false);
    expect(simulate(geo, shot, 4, 1, withOther(true), { faces: true, passMax: 5, passLegs: [0] })).toMatchObject({ ok: true, passFrames: 2 });
  });
});

describe("the tail start", () => {
  const long = sheetOf({ tail: { frames: 300 } }).tail!;
  const distances = (at: Record<number, number>) => rows(300, (i) => ({ dist: at[i] ?? 50 }));

  it.each<[string, Record<number, number>, number]>([
    ["the frame nearest the rest picture", { 200: 3, 220: 4, 100: 0 }, 200],
    ["the first of equal ones", { 170: 2, 210: 2 }, 170],
    ["the first frame of the range when all are equal", {}, 150],
    ["the upper end when it is nearest", { 240: 1 }, 240],
  ])("is %s", (_name, at, want) => {
    expect(tailStart({ scale: 1, groundY: 0, extents: { tail: distances(at) } }, long)).toBe(want);
  });

  it("is one second before the end without a full table", () => {
    expect(tailStart({ scale: 1, groundY: 0, extents: {} }, long)).toBe(240);
    expect(tailStart({ scale: 1, groundY: 0, extents: { tail: rows(10) } }, long)).toBe(240);
    const short = sheetOf({ s: { frames: 30 } }).s!;
    expect(tailStart({ scale: 1, groundY: 0, extents: {} }, short)).toBe(0);
  });
});
