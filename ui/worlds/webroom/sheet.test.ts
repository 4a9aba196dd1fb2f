import { describe, expect, it } from "vitest";
import { boundary, buildSheet, entryFrame, exitFrame, PackFault, RootCurve, scaleRestFrames, turns, turnShift, type Clip, type SheetEntry } from "./sheet";
import { catTables, readWorldTables, type WorldTables } from "./worldTables";
import { sprite, worldDoc } from "./testdata/room";

const files = (paths: string[]) => new Set(paths);

function sheetOf(entries: SheetEntry[], listed?: string[], roots = ["1-oks"]) {
  const all = listed ?? entries.flatMap((e) => Object.keys((e.sprite as { clips: object }).clips).map((c) => `${e.root}/isane/${c}.webm`));
  return buildSheet("isane", entries, roots, files(all), { perch: "sit" });
}

function thrown(f: () => unknown): string {
  try {
    f();
  } catch (e) {
    expect(e).toBeInstanceOf(PackFault);
    return (e as Error).message;
  }
  return "no fault";
}

describe("building a sheet", () => {
  it("scales a variant's rest frames from its base and inherits loop and facing", () => {
    const sheet = sheetOf([{ root: "1-oks", sprite: sprite({
      elab: { frames: 120, loop: true, facing: "left", restFrames: [0, 60, 45] },
      "elab-60": { frames: 60 },
      "elab-own": { frames: 60, loop: false, restFrames: [7] },
    }) }]);
    expect(sheet.clips["elab-60"]).toMatchObject({ variantOf: "elab", variantRatio: 0.5, restFrames: [0, 30], loop: true, facingRight: false });
    expect(sheet.clips["elab-own"]).toMatchObject({ restFrames: [7], loop: false });
    expect(sheet.clips.elab).toMatchObject({ variantOf: null, restFrames: [0, 60, 45] });
  });

  it.each<[number[], number, number[]]>([
    [[0, 60], 0.5, [0, 30]],
    [[0, 45], 0.5, [0]],
    [[3], 1 / 3, [1]], // 3 × (1/3) is whole within 1e-6
    [[10, 20], 1.5, [15, 30]],
  ])("rest frames %j scaled by %s are %j", (frames, ratio, want) => expect(scaleRestFrames(frames, ratio)).toEqual(want));

  it("takes each clip from the first entry whose video is listed, in its own root or the first that has it", () => {
    const sheet = buildSheet("isane", [
      { root: "1-oks", sprite: sprite({ elab: { frames: 10 }, rahul: { frames: 11 } }, { extents: { elab: [1, 2] } }) },
      { root: "2-muu", sprite: sprite({ elab: { frames: 99 }, rahul: { frames: 12 }, tants: { frames: 13 } }, { extents: { elab: [5, 6], tants: [3, 4] } }) },
    ], ["1-oks", "2-muu"], files(["1-oks/isane/elab.webm", "2-muu/isane/rahul.webm", "1-oks/isane/tants.webm"]), {});
    expect(sheet.clips.elab).toMatchObject({ frames: 10, file: "1-oks/isane/elab.webm" });
    expect(sheet.clips.rahul).toMatchObject({ frames: 11, file: "2-muu/isane/rahul.webm" });
    expect(sheet.clips.tants).toMatchObject({ frames: 13, file: "1-oks/isane/tants.webm" });
    expect(sheet.extents).toEqual({ elab: [1, 2], tants: [3, 4] });
  });

  it("takes the main entry's size: the first with a walk", () => {
    const sheet = buildSheet("isane", [
      { root: "a", sprite: sprite({ elab: { frames: 4 } }, { width: 50 }) },
      { root: "b", sprite: sprite({ walk: { frames: 4 } }, { width: 80, mirrorPx: 30 }) },
    ], ["a", "b"], files(["a/isane/elab.webm", "b/isane/walk.webm"]), {});
    expect([sheet.width, sheet.mirrorPx]).toEqual([80, 30]);
    expect(sheet.clips.elab).toMatchObject({ width: 80, mirrorPx: 30 });
    expect(buildSheet("isane", [{ root: "a", sprite: sprite({ elab: { frames: 4 } }) }], ["a"], files(["a/isane/elab.webm"]), {}).mirrorPx).toBe(50);
  });

  it("fails without entries, naming the roots", () => {
    expect(thrown(() => buildSheet("isane", [], ["1-oks", "2-muu"], files([]), {}))).toBe("isane/sprite.json in 1-oks, 2-muu");
  });

  it("keeps the picture at least the sheet's size", () => {
    const c = sheetOf([{ root: "1-oks", sprite: sprite({ a: { frames: 2, heightPx: 10, widthPx: 300, padTopPx: -4 } }) }]).clips.a!;
    expect([c.heightPx, c.width, c.padTopPx]).toEqual([60, 300, 0]);
  });

  it("reads root travel from engine.json first, else slidePx, and defaults the frames to its length", () => {
    const sheet = sheetOf([{
      root: "1-oks",
      sprite: sprite({ a: { frames: 3, slidePx: [9, 9, 9] }, b: { slidePx: [1, 2] } }),
      engine: { clips: { a: { rootPx: [1, 1, 1], alpha: "premultiplied" } } },
    }]);
    expect(sheet.clips.a!.root.total).toBe(3);
    expect(sheet.clips.a!.premultiplied).toBe(true);
    expect(sheet.clips.b).toMatchObject({ frames: 2 });
    expect(sheet.clips.b!.root.total).toBe(3);
  });

  it.each<[string, Record<string, unknown>, [string | null, string | null]]>([
    ["given poses through the aliases", { startsIn: "PERCH", endsIn: "loaf" }, ["sit", "sit"]],
    ["lie and sleep", { startsIn: "sleep", endsIn: "lie" }, ["lie", "lie"]],
    ["walk", { startsIn: "walk", endsIn: "stand" }, ["stand", "stand"]],
  ])("reads %s", (_name, poses, want) => {
    const c = sheetOf([{ root: "1-oks", sprite: sprite({ x: { frames: 2, ...poses } }) }]).clips.x!;
    expect([c.startsIn, c.endsIn]).toEqual(want);
  });

  it.each<[string, [string | null, string | null]]>([
    ["sitDown", ["stand", "sit"]],
    ["tõuseb", ["sit", "stand"]],
    ["touseb", ["sit", "stand"]],
    ["vaatab_sind", ["sit", "sit"]],
    ["groomFace-2", ["sit", "sit"]],
    ["sleepIn", ["stand", "lie"]],
    ["wake", ["lie", "stand"]],
    ["elab", [null, null]],
  ])("reads the poses of %s from its name", (name, want) => {
    const c = sheetOf([{ root: "1-oks", sprite: sprite({ [name]: { frames: 2 } }) }]).clips[name]!;
    expect([c.startsIn, c.endsIn]).toEqual(want);
  });

  it("reads a variant's poses from its base name", () => {
    const sheet = sheetOf([{ root: "1-oks", sprite: sprite({ sitDown: { frames: 4 }, "sitDown-60": { frames: 4 } }) }]);
    expect([sheet.clips["sitDown-60"]!.startsIn, sheet.clips["sitDown-60"]!.endsIn]).toEqual(["stand", "sit"]);
  });

  it("finds the end centre from the field, sitCenterPx, or a sitting clip's extents", () => {
    const sheet = sheetOf([{ root: "1-oks", sprite: sprite({
      a: { frames: 2, endCenterPx: 7, sitCenterPx: 9 },
      b: { frames: 2, sitCenterPx: 9 },
      c: { frames: 2, startsIn: "sit", endsIn: "sit" },
      d: { frames: 2, startsIn: "stand", endsIn: "sit" },
    }, { extents: { c: [10, 30], d: [10, 30] } }) }]);
    expect(["a", "b", "c", "d"].map((n) => sheet.clips[n]!.endCenterPx)).toEqual([7, 9, 20, null]);
  });

  it("reads joins, marks failed ones, and fills missing ones from joinsFrom inside both clips", () => {
    const sheet = sheetOf([{ root: "1-oks", sprite: sprite({
      a: { frames: 10, joins: { b: { joinOut: 8.7, joinIn: 1.2 }, c: { joinOut: 9, joinIn: 0, verdict: "FAIL" }, d: { joinOut: "x", joinIn: 0 } } },
      b: { frames: 5 },
      c: { frames: 5 },
      d: { frames: 5 },
    }, { joinsFrom: { a: { b: { joinOut: 1, joinIn: 1 }, d: { joinOut: 3, joinIn: 4 } }, b: { a: { joinOut: 5, joinIn: 0 }, c: { joinOut: 4, joinIn: 4 } } } }) }]);
    expect(sheet.clips.a!.joins).toEqual({ b: { joinOut: 8, joinIn: 1 }, c: { joinOut: 9, joinIn: 0 }, d: { joinOut: 3, joinIn: 4 } });
    expect(sheet.clips.a!.joinFail).toEqual(["c"]);
    expect(sheet.clips.b!.joins).toEqual({ c: { joinOut: 4, joinIn: 4 } }); // b has no frame 5
  });

  it("keeps only the stories whose clips all exist", () => {
    const sheet = sheetOf([{ root: "1-oks", sprite: sprite({ a: { frames: 2 }, b: { frames: 2 } }, {
      stories: { ok: ["a", "b"], linked: { links: [["a", "b"]] }, broken: ["a", "zz"], brokenLinks: { links: ["zz"] } },
    }) }]);
    expect(Object.keys(sheet.stories)).toEqual(["ok", "linked"]);
  });

  it("finds turning clips and their shift", () => {
    const sheet = sheetOf([{ root: "1-oks", sprite: sprite({
      turn: { frames: 2, facing: "right", endsFacing: "left", shiftPx: 4 },
      still: { frames: 2, endsFacing: "right" },
    }, { mirrorPx: 45 }) }]);
    expect(turns(sheet.clips.turn!)).toBe(true);
    expect(turns(sheet.clips.still!)).toBe(false);
    expect(turnShift(sheet.clips.turn!)).toBe(4 + 100 - 90);
    expect(turnShift(sheet.clips.still!)).toBe(10);
  });
});

describe("the root curve", () => {
  const curve = new RootCurve(4, [1, 2, 0, 3]);
  it.each<[number, number]>([
    [0, 0], [1, 1], [3, 3], [4, 6], [5, 7], [9, 13], [-1, -3], [-4, -6], [-5, -9],
  ])("at virtual frame %s is %s", (v, want) => expect(curve.at(v)).toBe(want));

  it("counts missing travel as 0", () => {
    expect(new RootCurve(3, [2]).cum).toEqual([0, 2, 2, 2]);
    expect(new RootCurve(3, null).at(7)).toBe(0);
  });
});

describe("junctions", () => {
  const tables = readWorldTables({
    ...worldDoc(),
    engine: { selfJoins: { isane: { elab: { at: [462, 13] } } }, stops: { isane: { tants: 900, rahul: 5 } } },
  }) as WorldTables;
  const sheet = sheetOf([{ root: "1-oks", sprite: sprite({
    elab: { frames: 466, loop: true, joinOut: 464, joinIn: 2, joins: { rahul: { joinOut: 457, joinIn: 3 }, elab: { joinOut: 400, joinIn: 40 } } },
    rahul: { frames: 300, joinOut: 290, joinIn: 6 },
    tants: { frames: 100 },
    kuulatab: { frames: 300, joinOut: 500, joins: { elab: { joinOut: 250, joinIn: 999 } } },
  }) }]);
  const c = sheet.clips as Record<string, Clip>;

  it("takes the self join before the clip's own join into itself", () => {
    expect(exitFrame(tables, "isane", c.elab!, c.elab!)).toBe(462);
    expect(entryFrame(tables, "isane", c.elab!, c.elab!)).toBe(13);
    expect(exitFrame(tables, "emane", c.elab!, c.elab!)).toBe(400);
    expect(entryFrame(tables, "emane", c.elab!, c.elab!)).toBe(40);
  });

  it("uses the measured join into another clip, then the defaults", () => {
    expect(exitFrame(tables, "isane", c.elab!, c.rahul!)).toBe(457);
    expect(entryFrame(tables, "isane", c.elab!, c.rahul!)).toBe(3);
    expect(exitFrame(tables, "isane", c.elab!, c.tants!)).toBe(464);
    expect(entryFrame(tables, "isane", c.elab!, c.tants!)).toBe(0);
    expect(entryFrame(tables, "isane", c.tants!, c.rahul!)).toBe(6);
    expect(entryFrame(tables, "isane", null, c.rahul!)).toBe(6);
    expect(exitFrame(catTables(), "isane", c.tants!, null)).toBe(99);
  });

  it("puts the bird's stop frame first, at most the last frame", () => {
    expect(exitFrame(tables, "isane", c.rahul!, c.elab!)).toBe(5);
    expect(exitFrame(tables, "isane", c.tants!, c.elab!)).toBe(99);
  });

  it("ignores frames outside the clip and clamps the entry into it", () => {
    expect(exitFrame(tables, "isane", c.kuulatab!, c.rahul!)).toBe(299); // joinOut 500 lies outside
    expect(exitFrame(tables, "isane", c.kuulatab!, c.elab!)).toBe(250);
    expect(entryFrame(tables, "isane", c.kuulatab!, c.elab!)).toBe(465);
  });

  it("starts a rest junction at frame 1 unless a join says otherwise", () => {
    expect(entryFrame(tables, "isane", c.tants!, c.rahul!, true)).toBe(1);
    expect(entryFrame(tables, "isane", c.elab!, c.rahul!, true)).toBe(3);
  });

  it.each<[string, Partial<Clip>, number, number, number]>([
    ["a loop past its exit frame", { frames: 240, loop: true }, 250, 0, 481],
    ["a loop before its exit frame", { frames: 240, loop: true }, 250, 100, 341],
    ["a loop on its exit frame", { frames: 240, loop: true }, 100, 100, 341],
    ["a one-shot before its joinOut", { frames: 466, loop: false }, 10, 464, 465],
    ["a one-shot past its joinOut", { frames: 466, loop: false }, 465, 464, 466],
  ])("hands %s over at the right frame", (_name, clip, v, out, want) => {
    expect(boundary({ ...c.tants!, ...clip }, v, out)).toBe(want);
  });
});
