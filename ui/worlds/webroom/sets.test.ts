import { describe, expect, it } from "vitest";
import { remember } from "./sets";
import { birdClips, birdSet, type ClipDef } from "./testdata/room";

const names = (clips: { name: string }[] | null) => clips?.map((c) => c.name) ?? null;

// A bird with standing, walking and lying clips, as the cats' packs have.
function standingClips(): Record<string, ClipDef> {
  const c = (startsIn: string, endsIn: string, extra: ClipDef = {}) => ({ startsIn, endsIn, frames: 6, ...extra });
  return {
    elab: c("sit", "sit", { loop: true }),
    groom: c("sit", "sit"),
    "groom-60": c("sit", "sit"),
    sitDown: c("stand", "sit"),
    istub: c("stand", "sit"),
    "tõuseb": c("sit", "stand"),
    stretch: c("stand", "stand"),
    slipOverEdge: c("stand", "stand"),
    walk: c("stand", "stand", { loop: true }),
    turnAround: c("stand", "stand", { endsFacing: "left" }),
    standLook: c("stand", "stand"),
    sleepIn: c("stand", "lie"),
    sleep: c("lie", "lie", { loop: true }),
    wake: c("lie", "stand"),
    sitCurl: c("sit", "curl"),
    curlSleep: c("curl", "curl", { loop: true }),
    curlSit: c("curl", "sit"),
  };
}

describe("the birds' clip sets", () => {
  const isane = birdSet("isane");

  it("groups the sitting clips", () => {
    expect(isane.restRef?.name).toBe("elab");
    expect(names(isane.looks)).toEqual(["hiirUle"]);
    expect(names(isane.sitIdles)).toEqual(["kuulatab", "rahul", "tants"]);
    expect(names(isane.sitBreaths)).toEqual(["elab"]);
    expect(isane.standActionSeqs).toEqual([]);
    expect([isane.sitDown, isane.sitUp, isane.walk, isane.walkTurn, isane.sleepIn, isane.curlRoute]).toEqual([null, null, null, null, null, null]);
    expect(isane.sleepPath("sit")).toBeNull();
  });

  it("finds the doze route only when all three clips exist, are measured and the middle one loops", () => {
    expect(names(isane.doze && [isane.doze.into, isane.doze.loop, isane.doze.out])).toEqual(["sitSleepIn", "sitSleep", "sitWake"]);
    expect(birdSet("isane", birdClips(), undefined, ["sitWake"]).doze).toBeNull();
    expect(birdSet("isane", { ...birdClips(), sitSleep: { startsIn: "doze", endsIn: "doze", frames: 8 } }).doze).toBeNull();
  });

  it("takes the rest clip from the world's rest clips that end sitting, else the first sitting clip that is no sidestep", () => {
    const kuulatabFirst = birdSet("isane", birdClips(), worldWith({ restClips: { isane: ["sitSleepIn", "kuulatab"] } }));
    expect(kuulatabFirst.restRef?.name).toBe("kuulatab");
    const noRest = birdSet("isane", birdClips(), worldWith({ restClips: {} }));
    expect(noRest.restRef?.name).toBe("elab");
    const { elab: _, ...noElab } = birdClips();
    expect(birdSet("isane", noElab, worldWith({ restClips: {}, sidestep: [] })).restRef?.name).toBe("hiirUle");
  });

  it("actions are sitting one-shots that are not excluded", () => {
    expect(names(isane.actionSeq("rahul"))).toEqual(["rahul"]);
    expect(isane.actionSeq("elab")).toBeNull(); // loops
    expect(isane.actionSeq("sitSleepIn")).toBeNull();
    expect(isane.actionSeq("nope")).toBeNull();
    expect(birdSet("isane", birdClips(), worldWith({ excluded: { isane: ["rahul"] } })).actionSeq("rahul")).toBeNull();
  });
});

describe("standing and lying clips", () => {
  const set = birdSet("kiisu", standingClips(), worldWith({ standActions: { kiisu: ["stretch", "walk"] }, breaths: {}, restClips: {}, sidestep: [] }));

  it("finds sit-down, sit-up and the stand actions played between them", () => {
    expect(set.sitDown?.name).toBe("sitDown");
    expect(set.sitUp?.name).toBe("tõuseb");
    expect(set.restRef?.name).toBe("sitDown");
    expect(set.standActionSeqs.map(names)).toEqual([["tõuseb", "stretch", "sitDown"]]);
    expect(names(set.actionSeq("stretch"))).toEqual(["tõuseb", "stretch", "sitDown"]);
    expect(names(set.actionSeq("slipOverEdge"))).toEqual(["tõuseb", "slipOverEdge", "sitDown"]);
    expect(set.actionSeq("standLook")).toBeNull();
    expect(set.restJunction(set.sitUp, set.clip("stretch")!)).toBe(true);
    expect(set.restJunction(set.clip("stretch"), set.sitDown!)).toBe(true);
    expect(set.restJunction(set.clip("elab"), set.clip("groom")!)).toBe(false);
    expect(set.restJunction(null, set.sitDown!)).toBe(false);
  });

  it("never counts a -60 duplicate and sorts by name", () => {
    expect(names(set.between("sit", "sit"))).toEqual(["elab", "groom"]);
    expect(names(set.between("stand", "sit"))).toEqual(["istub", "sitDown"]);
  });

  it("finds the walk, the turn, the front look and the lying routes", () => {
    expect(set.walkLoop()?.name).toBe("walk");
    expect(set.walkTurn?.name).toBe("turnAround");
    expect(set.frontLook?.name).toBe("standLook");
    expect([set.sleepIn?.name, set.sleepLoop?.name, set.wake?.name]).toEqual(["sleepIn", "sleep", "wake"]);
    expect(names(set.sleepPath("sit"))).toEqual(["sitCurl", "curlSleep"]);
    expect(names(set.sleepPath("stand"))).toEqual(["sleepIn", "sleep"]);
    const { sitCurl: _, ...noCurl } = standingClips();
    expect(names(birdSet("kiisu", noCurl, null).sleepPath("sit"))).toEqual(["tõuseb", "sleepIn", "sleep"]);
    expect(birdSet("kiisu", standingClips(), null, ["walk", "turnAround"]).walkLoop()).toBeNull();
    expect(birdSet("kiisu", standingClips(), null, ["turnAround"]).walkTurn).toBeNull();
    const withTurn = { ...standingClips(), turn: { startsIn: "stand", endsIn: "stand", frames: 6, endsFacing: "left" } };
    expect(birdSet("kiisu", withTurn, null, ["turnAround"]).walkTurn?.name).toBe("turn");
  });
});

describe("recent memories", () => {
  it.each<[string, Record<string, ClipDef>, number, number]>([
    ["the birds' three actions and one breath", birdClips(), 2, 0],
    ["no actions and no breaths", { sitSleepIn: birdClips().sitSleepIn! }, 0, 0],
    ["one action and two breaths", { rahul: birdClips().rahul!, elab: birdClips().elab!, loop2: { startsIn: "sit", endsIn: "sit", frames: 4, loop: true } }, 0, 1],
    ["eight actions", Object.fromEntries(Array.from({ length: 8 }, (_, i) => [`act${i}`, { startsIn: "sit", endsIn: "sit", frames: 4 }])), 6, 0],
  ])("with %s keep %s actions and %s loops", (_name, clips, idle, loops) => {
    const set = birdSet("isane", clips);
    expect([set.idleMemory, set.loopMemory]).toEqual([idle, loops]);
  });

  it("keeps nothing when the memory is 0 rather than cutting from the end", () => {
    expect(remember(["a", "b", "c"], "d", 0)).toEqual([]);
    expect(remember(["a", "b", "c"], "d", -1)).toEqual([]);
    expect(remember(["a", "b", "c"], "d", 2)).toEqual(["d", "a"]);
  });
});

// A small world document whose engine block is changed by `engine`.
function worldWith(engine: Record<string, unknown>) {
  const base = { restClips: { isane: ["elab"] }, breaths: { isane: ["elab"] }, sidestep: ["nihkubParemale", "nihkubVasakule"], lookPrefixes: ["hiirule"] };
  return { world: "velutarn", actors: { order: ["isane", "emane"] }, engine: { ...base, ...engine } };
}
