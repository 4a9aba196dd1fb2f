import { describe, expect, it } from "vitest";
import { homeClips, isSafe, joinOK, routeHome, safeSet, sidesteps, stepDirection } from "./worldRoute";
import { birdClips, birdSet, worldDoc, type ClipDef } from "./testdata/room";

const isane = birdSet("isane");
const clip = (name: string) => isane.clip(name)!;

describe("allowed junctions", () => {
  it.each<[string | null, string, boolean]>([
    [null, "tants", true],
    ["elab", "elab", true], // the bird's self join
    ["elab", "rahul", true],
    ["elab", "tants", false], // no measured join
    ["nihkubParemale", "elab", false], // its join is marked failed
    ["nihkubParemale", "nihkubVasakule", true],
    ["rahul", "rahul", false],
  ])("from %s into %s: %s", (a, b, ok) => expect(joinOK(isane, a ? clip(a) : null, clip(b))).toBe(ok));

  it("allows a clip into itself by its own unfailed join when the bird has no self join", () => {
    const world = worldDoc();
    (world.engine as Record<string, unknown>).selfJoins = {};
    const plain = birdSet("isane", birdClips(), world);
    expect(joinOK(plain, plain.clip("elab"), plain.clip("elab")!)).toBe(true);
    const clips = birdClips();
    (clips.elab!.joins as Record<string, ClipDef>).elab!.verdict = "FAIL";
    const failed = birdSet("isane", clips, world);
    expect(joinOK(failed, failed.clip("elab"), failed.clip("elab")!)).toBe(false);
  });

  it("refuses a junction the world lists as bad", () => {
    const world = worldDoc();
    (world.engine as Record<string, unknown>).badJoins = { elab: ["rahul"] };
    const set = birdSet("isane", birdClips(), world);
    expect(joinOK(set, set.clip("elab"), set.clip("rahul")!)).toBe(false);
  });

  it("allows everything with the cats' tables", () => {
    const cats = birdSet("isane", birdClips(), null);
    expect(joinOK(cats, cats.clip("nihkubParemale"), cats.clip("elab")!)).toBe(true);
    expect(isSafe(cats, cats.clip("tants")!)).toBe(true);
  });
});

describe("the safe set and the way home", () => {
  it("holds the home clips and every sitting clip with an allowed way to them", () => {
    expect([...homeClips(isane)]).toEqual(["elab"]);
    expect([...safeSet(isane)].sort()).toEqual(["elab", "hiirUle", "kuulatab", "nihkubParemale", "nihkubVasakule", "rahul"]);
    expect(isSafe(isane, clip("tants"))).toBe(false);
  });

  it.each<[string, string | null]>([
    ["elab", null],
    ["rahul", "elab"],
    ["kuulatab", "rahul"],
    ["nihkubParemale", "nihkubVasakule"],
    ["tants", null],
  ])("from %s goes first to %s", (from, hop) => expect(routeHome(isane, clip(from))?.name ?? null).toBe(hop));

  it("takes the shortest route, and the first in name order among equals", () => {
    const sit = (joins: string[]): ClipDef => ({ startsIn: "sit", endsIn: "sit", frames: 4, joins: Object.fromEntries(joins.map((j) => [j, { joinOut: 3, joinIn: 0 }])) });
    const clips = {
      elab: { ...sit([]), loop: true },
      start: sit(["zeta", "beta", "alpha"]),
      alpha: sit(["gamma"]),
      beta: sit(["elab"]),
      gamma: sit(["elab"]),
      zeta: sit(["elab"]),
    };
    const set = birdSet("isane", clips);
    expect(routeHome(set, set.clip("start")!)?.name).toBe("beta");
    expect(routeHome(set, set.clip("alpha")!)?.name).toBe("gamma");
  });
});

describe("sidesteps", () => {
  it("are the world's sidestep clips that sit to sit without looping", () => {
    expect(sidesteps(isane).map((c) => c.name)).toEqual(["nihkubParemale", "nihkubVasakule"]);
    const clips = { ...birdClips(), nihkubVasakule: { ...birdClips().nihkubVasakule!, loop: true } };
    expect(sidesteps(birdSet("isane", clips)).map((c) => c.name)).toEqual(["nihkubParemale"]);
  });

  it.each<[string, ClipDef, 1 | -1, number]>([
    ["net travel right, facing right", { travelNetPx: 61 }, 1, 1],
    ["net travel right, mirrored", { travelNetPx: 61 }, -1, -1],
    ["net travel left", { travelNetPx: -61 }, 1, -1],
    ["under a pixel", { travelNetPx: 0.5 }, 1, 0],
    ["per-frame travel before the last frame", { travelNetPx: 61, travelPx: [0, -20, -40, 5] }, 1, -1],
    ["root travel with the body's", { travelNetPx: 0, slidePx: [1, 1, 1, 1] }, -1, -1],
  ])("%s goes %s", (_name, travel, facing, want) => {
    const clips = { ...birdClips(), step: { startsIn: "sit", endsIn: "sit", frames: 4, ...travel } };
    expect(stepDirection(birdSet("isane", clips).clip("step")!, facing)).toBe(want);
  });
});
