// A small hand-made room pack for the room tests: two birds on one root, a few short clips, and
// measurement rows drawn from a simple box-shaped bird.
import type { Fetch, MeasureTables } from "../load";
import { CatClips } from "../sets";
import { buildSheet } from "../sheet";
import { catTables, readWorldTables, type WorldTables } from "../worldTables";

export const WIDTH = 100;
export const HEIGHT = 60;
export const FOOT_ROW = 50;

export interface Shape {
  feet?: [number, number];
  body?: [number, number];
  crest?: number;
  dist?: number;
  head?: [number, number, number, number];
  // Filled bands (0 to 11) and their columns.
  bands?: [number, number, number];
}

// One measurement row of 34 numbers.
export function row(s: Shape = {}): number[] {
  const [f0, f1] = s.feet ?? [45, 54];
  const [b0, b1] = s.body ?? [40, 59];
  const head = s.head ?? [50, 59, 10, 20];
  const [from, to, shift] = s.bands ?? [2, 9, 0];
  const out = [f0, f1, b0, b1, s.crest ?? 10, s.dist ?? 5, ...head];
  for (let b = 0; b < 12; b++) out.push(...(b >= from && b <= to ? [b0 + shift, b1 + shift] : [-1, -1]));
  return out;
}

export function rows(n: number, s: Shape | ((i: number) => Shape) = {}): number[][] {
  return Array.from({ length: n }, (_, i) => row(typeof s === "function" ? s(i) : s));
}

export type ClipDef = Record<string, unknown>;

export function sprite(clips: Record<string, ClipDef>, extra: Record<string, unknown> = {}): Record<string, unknown> {
  const full: Record<string, ClipDef> = {};
  for (const [name, c] of Object.entries(clips)) full[name] = { vp9: `${name}.webm`, fps: 60, ...c };
  return { schema: "sprite-1", width: WIDTH, height: HEIGHT, footRow: FOOT_ROW, pxPerPt: 2, clips: full, ...extra };
}

const sit = { startsIn: "perch", endsIn: "perch" };

export function birdClips(): Record<string, ClipDef> {
  return {
    elab: { ...sit, frames: 20, loop: true, joins: { elab: { joinOut: 18, joinIn: 1 }, rahul: { joinOut: 17, joinIn: 2 } } },
    rahul: { ...sit, frames: 12, joins: { elab: { joinOut: 11, joinIn: 0 } } },
    kuulatab: { ...sit, frames: 12, joins: { rahul: { joinOut: 11, joinIn: 0 } } },
    hiirUle: { ...sit, frames: 10, joins: { elab: { joinOut: 9, joinIn: 0 } } },
    nihkubParemale: {
      ...sit, frames: 10, travelNetPx: 8,
      joins: { elab: { joinOut: 9, joinIn: 0, verdict: "FAIL" }, nihkubVasakule: { joinOut: 9, joinIn: 0 } },
    },
    nihkubVasakule: { ...sit, frames: 10, travelNetPx: -8, joins: { elab: { joinOut: 9, joinIn: 0 } } },
    sitSleepIn: { startsIn: "sit", endsIn: "doze", frames: 8 },
    sitSleep: { startsIn: "doze", endsIn: "doze", frames: 8, loop: true },
    sitWake: { startsIn: "doze", endsIn: "sit", frames: 8 },
    tants: { ...sit, frames: 10, fps: 24 },
  };
}

export function engine(clips: Record<string, ClipDef>, rootPx: Record<string, number[]> = {}): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [name, c] of Object.entries(clips)) out[name] = { alpha: "premultiplied", rootPx: rootPx[name] ?? new Array(c.frames as number).fill(0) };
  return { schema: "kassimootor-sidecar-1", clips: out };
}

export function sheetDoc(clips: Record<string, ClipDef>, skip: string[] = []): Record<string, unknown> {
  const tables: Record<string, number[][]> = {};
  for (const [name, c] of Object.entries(clips)) if (!skip.includes(name)) tables[name] = rows(c.frames as number);
  return { cat: "x", tableColumns: 34, tables };
}

export function worldDoc(extra: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    world: "velutarn",
    schema: 1,
    actors: { order: ["isane", "emane"], greetingActor: "emane" },
    engine: {
      poseAliases: { Perch: "sit" },
      entry: "appear",
      restClips: { isane: ["elab", "kuulatab"], emane: ["elab"] },
      breaths: { isane: ["elab"], emane: ["elab"] },
      sidestep: ["nihkubParemale", "nihkubVasakule"],
      stepGapS: [60, 180],
      stepMoods: ["ready", "normal", "stale"],
      dozeNames: ["sitSleepIn", "sitSleep", "sitWake"],
      lookPrefixes: ["Vaatab", "look", "hiirüle"],
      hoverLook: ["isane", "emane"],
      special: ["sugamine"],
      onlyInMoods: { tants: ["ready"] },
      moodPrefs: { isane: { ready: ["rahul"] } },
      rareGapS: { tants: 900 },
      clickLadder: { isane: ["hiirUle", "rahul"] },
      resetActions: ["rahul"],
      moodFillerS: { ready: [4, 10], normal: [5, 12] },
      reportFrames: 1,
      selfJoins: { isane: { elab: { at: [16, 3] } }, emane: { elab: [15, 2] } },
    },
    stage: { homes: { isane: 0.36, emane: 0.64 }, facing: { isane: 1, emane: -0.5 }, front: ["isane", "emane"], sizeShare: 0.2316 },
    ...extra,
  };
}

// The files of the pack by path, as JSON documents.
export function roomFiles(): Map<string, unknown> {
  const clips = birdClips();
  const files = new Map<string, unknown>();
  files.set("world.json", worldDoc());
  for (const bird of ["isane", "emane"]) {
    files.set(`1-oks/${bird}/sprite.json`, sprite(clips));
    files.set(`1-oks/${bird}/engine.json`, engine(clips));
    files.set(`sheets/${bird}.json`, sheetDoc(clips));
  }
  return files;
}

// room.json for the files: every document but the sheets, and every clip's video, is listed.
export function roomIndex(files: Map<string, unknown>, extra: Record<string, unknown> = {}): Record<string, unknown> {
  const listed = [...files.keys()].filter((p) => !p.startsWith("sheets/"));
  for (const [path, doc] of files) {
    if (!path.endsWith("/sprite.json")) continue;
    const dir = path.slice(0, -"sprite.json".length);
    for (const c of Object.values((doc as { clips?: Record<string, { vp9: string }> }).clips ?? {})) listed.push(dir + c.vp9);
  }
  return { roots: ["1-oks"], cats: ["isane", "emane"], world: "velutarn", files: listed, ...extra };
}

// A fetch over the documents under the given base; anything else answers 404, and a document
// set to undefined answers what is not JSON.
export function fetchOf(files: Map<string, unknown>, base = "worlds-room/"): Fetch & { asked: string[] } {
  const asked: string[] = [];
  const f = async (url: string) => {
    asked.push(url);
    const path = url.startsWith(base) ? url.slice(base.length) : null;
    const has = path !== null && files.has(path);
    const json = async () => {
      const doc = files.get(path!);
      if (doc === undefined) throw new SyntaxError("Unexpected end of JSON input");
      return structuredClone(doc);
    };
    return { ok: has, status: has ? 200 : 404, json };
  };
  return Object.assign(f, { asked });
}

// One bird's clip set straight from the documents, without fetching.
export function birdSet(bird = "isane", clips: Record<string, ClipDef> = birdClips(), world: unknown = worldDoc(), unmeasured: string[] = []): CatClips {
  const tables = world === null ? catTables() : (readWorldTables(world) as WorldTables);
  const doc = sprite(clips);
  const files = new Set(Object.keys(clips).map((c) => `1-oks/${bird}/${c}.webm`));
  const sheet = buildSheet(bird, [{ root: "1-oks", sprite: doc }], ["1-oks"], files, tables.poseAliases);
  return new CatClips(bird, sheet, tables, (sheetDoc(clips, unmeasured) as { tables: MeasureTables }).tables);
}
