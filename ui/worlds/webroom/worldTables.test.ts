import { describe, expect, it } from "vitest";
import { catTables, fold, readWorldTables, type WorldTables } from "./worldTables";
import { worldDoc } from "./testdata/room";

const read = (doc: unknown) => readWorldTables(doc) as WorldTables;

describe("world tables", () => {
  it("reads the engine and stage blocks of world.json", () => {
    const t = read(worldDoc());
    expect(t).toMatchObject({
      isSet: true,
      world: "velutarn",
      order: ["isane", "emane"],
      greetingActor: "emane",
      poseAliases: { perch: "sit" },
      entry: "appear",
      restClips: { isane: ["elab", "kuulatab"], emane: ["elab"] },
      sidestep: { isane: ["nihkubParemale", "nihkubVasakule"], emane: ["nihkubParemale", "nihkubVasakule"] },
      resetActions: { isane: ["rahul"], emane: ["rahul"] },
      lookPrefixes: ["vaatab", "look", "hiirule"],
      reportFrames: true,
      selfJoins: { isane: { elab: [16, 3] }, emane: { elab: [15, 2] } },
      moodFillerS: { ready: [4, 10], normal: [5, 12] },
      rareGapS: { tants: 900 },
      homes: { isane: 0.36, emane: 0.64 },
      facing: { isane: 1, emane: -1 },
      front: ["isane", "emane"],
      sizeShare: 0.2316,
    });
  });

  it("reads the root as the engine block when there is none, and the stage from it", () => {
    const { engine, stage, ...rest } = worldDoc() as { engine: object; stage: object };
    const t = read({ ...rest, ...engine, stage });
    expect(t.entry).toBe("appear");
    expect(t.homes).toEqual({ isane: 0.36, emane: 0.64 });
    const fromEngine = read({ ...rest, engine: { ...engine, stage } });
    expect(fromEngine.sizeShare).toBe(0.2316);
  });

  it("takes the defaults for missing and ill-shaped fields", () => {
    const t = read({
      world: "velutarn",
      engine: {
        entry: "fly", stepGapS: [180, 60], moodFillerS: "x", reportFrames: "yes", stops: { isane: { tants: 12.9, x: "y" } },
        selfJoins: { isane: { elab: [1] } },
      },
      stage: { homes: { isane: 1, emane: 0 }, facing: { isane: 0 }, sizeShare: 0 },
    });
    const defaults = catTables();
    expect(t.entry).toBe("walk");
    expect(t.stepGapS).toEqual([60, 180]);
    expect(t.moodFillerS).toEqual(defaults.moodFillerS);
    expect(t.moodFillerS.critical).toEqual([5, 10]);
    expect(t.reportFrames).toBe(false);
    expect(t.stops).toEqual({ isane: { tants: 12 } });
    expect(t.selfJoins).toEqual({ isane: {} });
    expect(t.homes).toEqual({});
    expect(t.facing).toEqual({});
    expect(t.sizeShare).toBeNull();
    expect(t.lookPrefixes).toEqual(["vaatab", "look"]);
    expect(t.order).toEqual([]);
  });

  it.each<[unknown, string]>([
    [null, "world.json: not a JSON object"],
    [[{ world: "velutarn" }], "world.json: not a JSON object"],
    [{ actors: {} }, "world.json: no world name (or the cats': they need none)"],
    [{ world: "" }, "world.json: no world name (or the cats': they need none)"],
    [{ world: "kassid" }, "world.json: no world name (or the cats': they need none)"],
  ])("refuses %j", (doc, text) => expect(readWorldTables(doc)).toBe(text));

  it("folds accents and case", () => {
    expect(fold("HiirÜle")).toBe("hiirule");
    expect(fold("tõuseb")).toBe("touseb");
  });

  it("marks the cats' built-in tables as not a world's", () => {
    expect(catTables()).toMatchObject({ isSet: false, world: null, entry: "walk", reportFrames: false });
  });
});
