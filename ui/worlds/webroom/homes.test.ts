import { beforeAll, describe, expect, it } from "vitest";
import { realRoom } from "./testdata/real";
import { birdSet, rows, worldDoc } from "./testdata/room";
import { endSpace, layoutHomes, sittingClip, type HomeBird } from "./homes";
import { bodyOf, feetOf, type Geo } from "./geometry";
import type { RoomPack } from "./load";
import type { CatClips } from "./sets";

let pack: RoomPack;
let sets: CatClips[];
beforeAll(async () => {
  ({ pack, sets } = await realRoom());
});

const birdsOf = (moods: string[] = [], world = true): HomeBird[] =>
  sets.map((set, i) => ({ name: set.bird, set, extents: set.measureTables, home: world ? pack.tables.homes[set.bird]! : i ? 0.71 : 0.29, worldHome: world, mood: moods[i] ?? "ready", facing: world ? pack.tables.facing[set.bird]! : null }));

function feetMiddle(set: CatClips, scale: number, x: number, facing: 1 | -1): number {
  const clip = sittingClip(set)!;
  const geo: Geo = { scale, groundY: 0, extents: set.measureTables };
  const f = feetOf({ geo, clip, frame: clip.frames - 1, x, facing })!;
  return (f[0] + f[1]) / 2;
}

function height(set: CatClips, scale: number): number {
  const clip = sittingClip(set)!;
  const r = set.measureTables[clip.name]!.at(-1)!;
  return ((clip.footRow + clip.padTopPx - r[4]!) / clip.pxPerPt) * scale;
}

describe("layoutHomes", () => {
  it("sizes the birds by the world's share and puts their feet at 36 % and 64 %, face to face", () => {
    const { homes, faceToFace } = layoutHomes(380, 0, 0, birdsOf(), pack.tables.sizeShare);
    expect(faceToFace).toBe(true);
    expect(homes.map((h) => h.homeFacing)).toEqual([1, -1]);
    homes.forEach((h, i) => {
      expect(height(sets[i]!, h.scale)).toBeCloseTo(0.2316 * 380, 6);
      expect(feetMiddle(sets[i]!, h.scale, h.homeX, h.homeFacing) + (i ? h.homeShift : -h.homeShift)).toBeCloseTo([0.36, 0.64][i]! * 380, 6);
    });
  });

  it("takes the page's asked share over the world's", () => {
    const { homes } = layoutHomes(380, 0.15, 0, birdsOf(), pack.tables.sizeShare);
    homes.forEach((h, i) => expect(height(sets[i]!, h.scale)).toBeCloseTo(0.15 * 380, 6));
  });

  it("shrinks both birds by one factor and lets them overlap more on a perch too short for them", () => {
    const wide = layoutHomes(200, 0.2, 0, birdsOf(), null);
    const narrow = layoutHomes(200, 0.9, 0, birdsOf(), null);
    const ratios = narrow.homes.map((h, i) => h.scale / (wide.homes[i]!.scale * 4.5));
    expect(ratios[0]).toBeLessThan(1);
    expect(ratios[0]).toBeCloseTo(ratios[1]!, 9);
    const sw = (layout: typeof wide) => Math.min(...layout.homes.map((h, i) => { const r = sets[i]!.measureTables.elab!.at(-1)!; return ((r[3]! - r[2]! + 1) / 2) * h.scale; }));
    // The allowance is the narrower width times the overlap share (at most 0.45), plus 2 points.
    const share = (narrow.homes[0]!.overlapAllowance - 2) / sw(narrow);
    expect(share).toBeGreaterThan(0.25);
    expect(share).toBeLessThanOrEqual(0.45 + 1e-9);
    expect((wide.homes[0]!.overlapAllowance - 2) / sw(wide)).toBeCloseTo(0.25, 9);
  });

  it("without world homes keeps each bird's outer edge a third of the free room from its end, and faces outward when they do not fit face to face", () => {
    const { homes, faceToFace } = layoutHomes(120, 0.5, 0, birdsOf([], false), null);
    expect(faceToFace).toBe(false);
    expect(homes.map((h) => h.homeFacing)).toEqual([-1, 1]);
    const e = endSpace(120);
    expect(e).toBeCloseTo(5.4, 9);
    const body = (i: number) => {
      const clip = sittingClip(sets[i]!)!;
      const geo: Geo = { scale: homes[i]!.scale, groundY: 0, extents: sets[i]!.measureTables };
      return bodyOf({ geo, clip, frame: clip.frames - 1, x: homes[i]!.homeX, facing: homes[i]!.homeFacing })!;
    };
    // Before the inward corrections.
    const leftGap = body(0)[0] - homes[0]!.homeShift;
    const rightGap = 120 - body(1)[1] - homes[1]!.homeShift;
    expect(leftGap).toBeGreaterThanOrEqual(e - 1e-9);
    expect(leftGap).toBeCloseTo(rightGap, 6);
  });

  it("falls back to a width-based scale for a bird without a sitting body", () => {
    const set = birdSet("isane", { tants: { startsIn: "sit", endsIn: "stand", frames: 10 } });
    const { homes } = layoutHomes(1000, 0, 0, [{ name: "isane", set, extents: {}, home: 0.3, worldHome: false, mood: "ready", facing: null }], null);
    expect(homes[0]!.scale).toBe(1.2);
  });

  it("moves a home in for a low mood's action that would step past the end by at most 8 % of the width, and not otherwise", () => {
    const world = worldDoc();
    (world.engine as Record<string, unknown>).moodPrefs = { isane: { low: ["kuulatab"] } };
    const set = birdSet("isane", undefined, world);
    // kuulatab's feet reach 14 pixels further left than the rest picture's.
    set.measureTables.kuulatab = rows(12, { feet: [31, 40], body: [26, 45] });
    const layout = (mood: string, home = 0.06) =>
      layoutHomes(200, 0.2316, 0, [{ name: "isane", set, extents: set.measureTables, home, worldHome: true, mood, facing: null }], null).homes[0]!;
    const ready = layout("ready");
    const low = layout("low");
    const k = ready.scale / 2;
    // The feet span 10 pixels around the home share; the action's reach 14 further.
    const past = (14 + 5) * k - 0.06 * 200;
    expect(past).toBeGreaterThan(0.02 * 200);
    expect(past).toBeLessThanOrEqual(0.08 * 200);
    expect(low.homeShift - ready.homeShift).toBeCloseTo(past + 1, 6);
    expect(low.homeX - ready.homeX).toBeCloseTo(past + 1, 6);
    // From a home nearer the end the step passes 8 % of the width: the home stays.
    expect(layout("low", 0.02).homeShift).toBeCloseTo(layout("ready", 0.02).homeShift, 9);
  });
});
