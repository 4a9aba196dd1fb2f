import { describe, expect, it } from "vitest";
import {
  actionDurations, behaviourOf, clipOn, gazeIndex, gazeStep, isPlainFile, isWorld, overlapOf, packFaults, pickStage, poseClip,
  refusal, stagesOf, type ClipPack, type WorldPack,
} from "./pack";
import { defaultPack, packsOffered, WORLD, WORLDS } from "./world";

const clip = (id: string, ms = 7_833) => ({ id, clip: { ms, vp9: `${id}.webm` } });

// The bird pack as the program embeds it, cut down to a few behaviours.
function birdPack(): any {
  return {
    schemaVersion: 2,
    id: "brimwick.velutarn-maailm",
    version: "0.1.2",
    displayName: "Velutarn",
    rendering: "alpha-video",
    stage: { width: 380, height: 214, shelfRow: 214 },
    actors: [{ id: "a", name: "Isane" }, { id: "b", name: "Emane" }],
    still: "still.png",
    backdrop: "backdrop.webp",
    behaviours: [clip("p-elab-a"), clip("p-haigutab-a"), clip("pair-haigutus", 9_833), clip("p-saputab-b"), clip("p-kaib-a", 15_375)],
    stages: [
      { id: "loodus", backdrop: "backdrop.webp" },
      {
        id: "talveaed",
        backdrop: "talveaed/backdrop.webp",
        layers: [
          { id: "lamp", file: "talveaed/lamp.webp", lit: "talveaed/lamp-lit.webp", box: [0.85921, 0, 0.10263, 0.38318], motion: "sway", pivot: [0.91095, 0], glow: [0.90338, 0.25379, 0.11] },
          { id: "fern", file: "talveaed/fern.webp", box: [0, 0.49065, 0.20789, 0.41822], motion: "gust", pivot: [0.09934, 0.88785] },
          { id: "perch-front", file: "talveaed/perch-front.webp", box: [0.16447, 0.55841, 0.67105, 0.03271], front: true },
        ],
        clips: {
          "p-haigutab-a": { ms: 7_833, vp9: "talveaed/p-haigutab-a.webm" },
          "pair-haigutus": { ms: 9_833, vp9: "talveaed/pair-haigutus.webm" },
          "p-saputab-b": { ms: 7_833, vp9: "talveaed/p-saputab-b.webm" },
        },
      },
    ],
  };
}

function clipPack(): any {
  return {
    schemaVersion: 1,
    id: "test.clips",
    version: "1",
    displayName: "Clips",
    rendering: "vector",
    stage: { width: 300, height: 200 },
    actors: [{ id: "a", name: "One" }, { id: "b", name: "Two" }],
    clips: { sit: { ms: 1_000, vp9: "sit.webm" }, wave: { ms: 2_000, vp9: "wave.webm" }, waveLong: { ms: 3_500, hevc: "wave.mov" }, hug: { ms: 5_000, vp9: "hug.webm" } },
    perActor: {
      a: { still: "a.png", poses: { neutral: "sit", happy: "wave" }, actions: { wave: "wave" } },
      b: { still: "b.svg", poses: { neutral: "sit" }, actions: { wave: "waveLong" } },
    },
    pair: { hug: "hug", wave: "sit" },
  };
}

function faultsOf(edit: (m: any) => void, make = birdPack): string[] {
  const m = make();
  edit(m);
  return packFaults(m);
}

describe("world pack faults", () => {
  it("accepts the bird pack", () => {
    expect(packFaults(birdPack())).toEqual([]);
    expect(packFaults({ ...birdPack(), behaviours: [], stages: [{ id: "loodus", backdrop: "backdrop.webp" }] })).toEqual([]);
  });

  it.each<[string, (m: any) => void, string[]]>([
    ["an id with capitals", (m) => (m.id = "Brimwick.pack"), ["id: lower-case letters, digits, dot and dash"]],
    ["vector rendering", (m) => (m.rendering = "vector"), ["rendering: a world is alpha-video"]],
    ["a stage without height", (m) => delete m.stage.height, ["stage: width and height above 0"]],
    ["shelfRow 214 and overlap 0 on 214", (m) => (m.stage.overlap = 0), []],
    ["shelfRow 214 and overlap 1 on 214", (m) => (m.stage.overlap = 1), ["stage: overlap and shelfRow disagree (overlap is height − shelfRow)"]],
    ["shelfRow 213.6 and overlap 0 on 214", (m) => Object.assign(m.stage, { shelfRow: 213.6, overlap: 0 }), []],
    ["an overlap as tall as the stage", (m) => Object.assign(m.stage, { shelfRow: undefined, overlap: 214 }), ["stage.overlap: 0 or more and below the height"]],
    ["three actors", (m) => m.actors.push({ id: "a", name: "X" }), ["actors: one or two"]],
    ["two actors a", (m) => (m.actors[1].id = "a"), ["actors: the two ids differ"]],
    ["an actor c without a name", (m) => (m.actors[1] = { id: "c" }), ['actors #1: id "a" or "b"', "actors c: a name"]],
    ["a still in svg", (m) => (m.still = "still.svg"), ["still: a png or webp file in the pack folder"]],
    ["a backdrop named a..b.webp", (m) => {
      m.backdrop = "a..b.webp";
      m.stages[0].backdrop = "a..b.webp";
    }, ["backdrop: a png or webp file in the pack folder", "stages loodus.backdrop: a png or webp file at most one folder deep"]],
    ["a backdrop two folders deep", (m) => (m.backdrop = "x/y/backdrop.webp"), [
      "backdrop: a png or webp file in the pack folder", "stages: the first stage is the pack's own backdrop (an older host shows only that one)",
    ]],
    ["behaviours as an object", (m) => (m.behaviours = {}), [
      "behaviours: a list (it may be empty)", ...["p-haigutab-a", "pair-haigutus", "p-saputab-b"].map((id) => `stages talveaed.clips ${id}: not a behaviour of the pack`),
    ]],
    ["a behaviour twice", (m) => m.behaviours.push(clip("p-elab-a")), ["behaviours p-elab-a: listed twice"]],
    ["a behaviour without id", (m) => m.behaviours.push({ clip: { ms: 1, vp9: "x.webm" } }), ["behaviours #5: id of lower-case letters, digits and dash"]],
    ["a clip of 0 ms and no file", (m) => (m.behaviours[0].clip = { ms: 0 }), ["behaviours p-elab-a.clip: ms above 0", "behaviours p-elab-a.clip: a vp9 or hevc file, or both"]],
    ["a clip climbing out", (m) => (m.behaviours[0].clip.vp9 = "a..b.webm"), ["behaviours p-elab-a.clip.vp9: a plain file name of the pack"]],
    ["a contact after the clip", (m) => (m.behaviours[0].contact = [{ ms: 9_000, x: 0.5, y: 0.5 }]), ["behaviours p-elab-a.contact: a list of {ms inside the clip, x and y from 0 to 1}"]],
    ["one gaze frame", (m) => (m.gaze = { frames: ["g0.png"], restIndex: 0 }), ["gaze.frames: 2 to 48 pictures, far left first"]],
    ["a gaze frame twice", (m) => (m.gaze = { frames: ["g0.png", "G0.PNG"], restIndex: 1 }), ["gaze.frames: the same file is listed twice"]],
    ["a gaze rest beyond its frames", (m) => (m.gaze = { frames: ["g0.png", "g1.png"], restIndex: 2 }), ["gaze.restIndex: the index of one of its frames"]],
    ["sleep naming an unknown behaviour", (m) => (m.sleep = { still: "z.png", fall: "p-elab-a", wake: "nope" }), ["sleep.wake: a behaviour of the pack"]],
    ["a live region of a missing actor", (m) => (m.live = { regions: [{ kind: "ear", actor: "b", cx: 0.5, cy: 0.5, rx: 0.1, ry: 0.1 }] }), []],
    ["a live region with a bad kind and pivot", (m) => (m.live = { regions: [{ kind: "wing", actor: "a", cx: 0.5, cy: 2, rx: 0.1, ry: 0.1, pivot: [0, 1.5] }] }), [
      "live.regions #0: kind chest, ear, tail, head, eye or paw", "live.regions #0: cx, cy, rx and ry from 0 to 1", "live.regions #0: pivot [x, y] from 0 to 1",
    ]],
    ["an empty stage list", (m) => (m.stages = []), ["stages: a list of one stage or more"]],
    ["a first stage with another backdrop", (m) => m.stages.reverse(), ["stages: the first stage is the pack's own backdrop (an older host shows only that one)"]],
    ["a stage backdrop two folders deep", (m) => (m.stages[1].backdrop = "talveaed/x/backdrop.webp"), ["stages talveaed.backdrop: a png or webp file at most one folder deep"]],
    ["a stage twice", (m) => (m.stages[1].id = "loodus"), ["stages loodus: listed twice"]],
    ["a stage clip of an unknown behaviour", (m) => (m.stages[1].clips["p-x"] = { ms: 1, vp9: "x.webm" }), ["stages talveaed.clips p-x: not a behaviour of the pack"]],
    ["a moving layer without pivot", (m) => delete m.stages[1].layers[1].pivot, ["stages talveaed.layers fern.pivot: [x, y] from −0.5 to 1.5 for its motion"]],
    ["a layer box out of range", (m) => (m.stages[1].layers[2].box = [0, 0, 0, 2]), ["stages talveaed.layers perch-front.box: [x, y, w, h] from −0.5 to 1.5, w and h above 0"]],
    ["a glow of radius 0 and a bad motion", (m) => Object.assign(m.stages[1].layers[0], { glow: [0.9, 0.2, 0], motion: "spin" }), [
      "stages talveaed.layers lamp.motion: sway or gust", "stages talveaed.layers lamp.glow: [x, y, r] with r above 0",
    ]],
  ])("%s", (_name, edit, want) => expect(faultsOf(edit)).toEqual(want));

  it("accepts a stage with another backdrop later in the list", () => {
    expect(faultsOf((m) => m.stages.push({ id: "third", backdrop: "other.webp" }))).toEqual([]);
  });

  it("collects every fault in the order of the fields", () => {
    const faults = faultsOf((m) => {
      m.stages = "many";
      m.gaze = 3;
      m.behaviours = null;
      m.still = "";
      m.actors = [];
      m.stage = null;
      m.rendering = "";
      m.id = "";
    });
    expect(faults).toEqual([
      "id: lower-case letters, digits, dot and dash", "rendering: a world is alpha-video", "stage: width and height above 0", "actors: one or two",
      "still: a png or webp file in the pack folder", "behaviours: a list (it may be empty)", "gaze: {frames, restIndex}", "stages: a list of one stage or more",
    ]);
    expect(refusal(faults.slice(0, 2))).toBe("world pack refused: id: lower-case letters, digits, dot and dash; rendering: a world is alpha-video");
  });

  it.each([null, [], "manifest", 2])("refuses %j as not an object", (m) => expect(packFaults(m)).toEqual(["not an object"]));
});

describe("file names", () => {
  it.each<[string, boolean]>([
    ["talveaed/lamp.webp", true], ["still.PNG", true], ["clip.mov", true], ["a_b-c.d.webm", true],
    ["a..b.webp", false], ["talveaed/x/lamp.webp", false], ["/lamp.webp", false], ["lamp.gif", false], ["../lamp.webp", false], ["lamp webp.png", false],
  ])("%s is plain: %s", (name, ok) => expect(isPlainFile(name)).toBe(ok));
});

describe("clip packs", () => {
  it("accepts a good clip pack", () => expect(packFaults(clipPack())).toEqual([]));

  it.each<[string, (m: any) => void, string[]]>([
    ["version 3", (m) => (m.schemaVersion = 3), ["schemaVersion must be 1 or 2"]],
    ["no version", (m) => delete m.schemaVersion, ["schemaVersion must be 1 or 2"]],
    ["a bad id and rendering", (m) => Object.assign(m, { id: "A B", rendering: "gif" }), ["id", "rendering"]],
    ["a stage of width 0", (m) => (m.stage.width = 0), ["stage"]],
    ["no actors", (m) => (m.actors = []), ["actors: one or two"]],
    ["two actors b", (m) => (m.actors[0].id = "b"), ["actors"]],
    ["an actor without a name", (m) => delete m.actors[1].name, ["actors"]],
    ["an action naming a missing clip", (m) => (m.perActor.a.actions.jump = "jump"), ["perActor.a.actions.jump"]],
    ["poses without neutral", (m) => delete m.perActor.b.poses.neutral, ["perActor.b.poses: neutral"]],
    ["a pair clip missing", (m) => (m.pair.hug = "nope"), ["pair.hug"]],
  ])("%s", (_name, edit, want) => expect(faultsOf(edit, clipPack)).toEqual(want));

  it("gives each action the longest clip any actor or the pair has, and falls back to the neutral pose", () => {
    const pack = clipPack() as ClipPack;
    expect(actionDurations(pack)).toEqual({ wave: 3_500, hug: 5_000 });
    expect(poseClip(pack, "a", "happy")).toBe("wave");
    expect(poseClip(pack, "b", "happy")).toBe("sit");
    expect(poseClip(pack, "c", "happy")).toBeNull();
  });
});

describe("pack helpers", () => {
  const pack = birdPack() as WorldPack;

  it("finds stages, the chosen one, and the first for an unknown id", () => {
    expect(isWorld(pack)).toBe(true);
    expect(isWorld(clipPack())).toBe(false);
    expect(stagesOf(pack).map((s) => s.id)).toEqual(["loodus", "talveaed"]);
    expect(pickStage(pack, "talveaed")?.id).toBe("talveaed");
    expect(pickStage(pack, "nope")?.id).toBe("loodus");
    expect(pickStage(pack, null)?.id).toBe("loodus");
  });

  it("makes a default stage from the backdrop when a pack lists none", () => {
    const { stages: _, ...plain } = pack;
    expect(stagesOf(plain)).toEqual([{ id: "default", backdrop: "backdrop.webp" }]);
    expect(pickStage(plain, "loodus")?.id).toBe("default");
    const { backdrop: __, ...bare } = plain;
    expect(stagesOf(bare)).toEqual([]);
    expect(pickStage(bare, null)).toBeNull();
  });

  it("takes a stage's own clip before the behaviour's", () => {
    const talveaed = pickStage(pack, "talveaed");
    expect(clipOn(pack, "p-haigutab-a", talveaed)?.vp9).toBe("talveaed/p-haigutab-a.webm");
    expect(clipOn(pack, "p-haigutab-a", pickStage(pack, "loodus"))?.vp9).toBe("p-haigutab-a.webm");
    expect(clipOn(pack, "p-elab-a", talveaed)?.vp9).toBe("p-elab-a.webm");
    expect(clipOn(pack, "constructor", talveaed)).toBeNull();
    expect(behaviourOf(pack, "p-kaib-a")?.clip.ms).toBe(15_375);
  });

  it.each<[object, number | null]>([
    [{ width: 380, height: 214, shelfRow: 214 }, 0],
    [{ width: 380, height: 214, shelfRow: 200, overlap: 3 }, 14],
    [{ width: 380, height: 214, overlap: 9 }, 9],
    [{ width: 380, height: 214 }, null],
  ])("overlap of %j is %s", (stage, want) => expect(overlapOf(stage as never)).toBe(want));

  it("maps the pointer to a gaze frame and walks one frame at a time", () => {
    expect([0, 0.5, 1, -2, 7, NaN, Infinity].map((x) => gazeIndex(9, x))).toEqual([0, 4, 8, 0, 8, 4, 4]);
    expect([gazeStep(2, 6), gazeStep(6, 2), gazeStep(3, 3)]).toEqual([3, 5, 3]);
  });
});

describe("world definitions", () => {
  it("selects the bird world with its one pack", () => {
    expect(WORLD.id).toBe("velutarn");
    expect(defaultPack(WORLD)).toBe("velutarn-maailm");
    expect(WORLD.nativeWorld?.actors).toEqual({ a: "isane", b: "emane" });
    expect(packsOffered(WORLD, null)).toEqual(["velutarn-maailm"]);
    expect(packsOffered({ ...WORLD, benchPacks: ["test-pack"] }, "1")).toEqual(["velutarn-maailm", "test-pack"]);
    expect(packsOffered({ ...WORLD, benchPacks: ["test-pack"] }, "0")).toEqual(["velutarn-maailm"]);
    expect(Object.keys(WORLDS)).toEqual(["velutarn", "kassid"]);
  });
});
