// A world's behaviour tables, read from world.json. Fields that are missing or of the wrong shape
// take their defaults; only a document that is no world at all is refused.

export type Range = [number, number];
type PerBird<T> = Record<string, T>;

export interface WorldTables {
  isSet: boolean;
  world: string | null;
  order: string[];
  greetingActor: string | null;
  poseAliases: Record<string, string>;
  entry: "walk" | "appear";
  restClips: PerBird<string[]>;
  breaths: PerBird<string[]>;
  sidestep: PerBird<string[]>;
  stepGapS: Range;
  stepMoods: string[];
  dozeNames: string[];
  lookPrefixes: string[];
  hoverLook: string[];
  special: string[];
  allowed24: string[];
  excluded: PerBird<string[]>;
  standActions: PerBird<string[]>;
  stops: PerBird<Record<string, number>>;
  badJoins: Record<string, string[]>;
  onlyInMoods: Record<string, string[]>;
  moodPrefs: PerBird<Record<string, string[]>>;
  rareGapS: Record<string, number>;
  clickLadder: PerBird<string[]>;
  resetActions: PerBird<string[]>;
  moodFillerS: Record<string, Range>;
  reportFrames: boolean;
  selfJoins: PerBird<Record<string, Range>>;
  homes: Record<string, number>;
  facing: Record<string, 1 | -1>;
  front: string[];
  sizeShare: number | null;
}

const DEFAULT_FILLER: Record<string, Range> = {
  ready: [1, 3.5], normal: [1.5, 4.5], low: [1, 3.5], critical: [5, 10], empty: [6, 12], stale: [2, 5],
};

// The built-in tables of the cats' pack, which carries no world.json.
export function catTables(): WorldTables {
  return {
    isSet: false,
    world: null,
    order: [],
    greetingActor: null,
    poseAliases: {},
    entry: "walk",
    restClips: {},
    breaths: {},
    sidestep: {},
    stepGapS: [60, 180],
    stepMoods: [],
    dozeNames: ["sitSleepIn", "sitSleep", "sitWake"],
    lookPrefixes: ["vaatab", "look"],
    hoverLook: [],
    special: [],
    allowed24: [],
    excluded: {},
    standActions: {},
    stops: {},
    badJoins: {},
    onlyInMoods: {},
    moodPrefs: {},
    rareGapS: {},
    clickLadder: {},
    resetActions: {},
    moodFillerS: { ...DEFAULT_FILLER },
    reportFrames: false,
    selfJoins: {},
    homes: {},
    facing: {},
    front: [],
    sizeShare: null,
  };
}

type Obj = Record<string, unknown>;
export const isObject = (x: unknown): x is Obj => typeof x === "object" && x !== null && !Array.isArray(x);
const finite = (x: unknown): x is number => typeof x === "number" && Number.isFinite(x);
const texts = (x: unknown): string[] | null => (Array.isArray(x) && x.every((s) => typeof s === "string") ? [...x] : null);

// Accents removed, lower case: how names and prefixes are compared.
export function fold(text: string): string {
  return text.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase();
}

export function range(x: unknown): Range | null {
  return Array.isArray(x) && x.length === 2 && finite(x[0]) && finite(x[1]) && x[0] <= x[1] ? [x[0], x[1]] : null;
}

function mapOf<T>(x: unknown, read: (v: unknown) => T | null): Record<string, T> {
  const out: Record<string, T> = {};
  if (!isObject(x)) return out;
  for (const [key, value] of Object.entries(x)) {
    const v = read(value);
    if (v !== null) out[key] = v;
  }
  return out;
}

// A per-bird list; a bare list stands for every bird of the world.
function perBirdList(x: unknown, birds: string[]): PerBird<string[]> {
  const all = texts(x);
  if (all) return Object.fromEntries(birds.map((b) => [b, [...all]]));
  return mapOf(x, texts);
}

function perBirdMap<T>(x: unknown, read: (v: unknown) => T | null): PerBird<Record<string, T>> {
  return mapOf(x, (v) => (isObject(v) ? mapOf(v, read) : null));
}

const selfJoin = (v: unknown): Range | null => {
  const at = isObject(v) ? v.at : v;
  return Array.isArray(at) && at.length === 2 && finite(at[0]) && finite(at[1]) ? [Math.trunc(at[0]), Math.trunc(at[1])] : null;
};

export function readWorldTables(doc: unknown): WorldTables | string {
  if (!isObject(doc)) return "world.json: not a JSON object";
  if (typeof doc.world !== "string" || doc.world === "" || doc.world === "kassid") return "world.json: no world name (or the cats': they need none)";
  const actors = isObject(doc.actors) ? doc.actors : {};
  const order = (texts(actors.order) ?? []).filter((s) => s !== "");
  const e = isObject(doc.engine) ? doc.engine : doc;
  const stage = isObject(doc.stage) ? doc.stage : isObject(e.stage) ? e.stage : {};
  const t = catTables();
  const list = (x: unknown, fallback: string[]) => texts(x) ?? fallback;
  return {
    ...t,
    isSet: true,
    world: doc.world,
    order,
    greetingActor: typeof actors.greetingActor === "string" ? actors.greetingActor : null,
    poseAliases: Object.fromEntries(Object.entries(mapOf(e.poseAliases, (v) => (typeof v === "string" ? v : null))).map(([k, v]) => [k.toLowerCase(), v])),
    entry: e.entry === "appear" || e.entry === "walk" ? e.entry : t.entry,
    restClips: perBirdList(e.restClips, order),
    breaths: perBirdList(e.breaths, order),
    sidestep: perBirdList(e.sidestep, order),
    stepGapS: range(e.stepGapS) ?? t.stepGapS,
    stepMoods: list(e.stepMoods, t.stepMoods),
    dozeNames: list(e.dozeNames, t.dozeNames),
    lookPrefixes: list(e.lookPrefixes, t.lookPrefixes).map(fold),
    hoverLook: list(e.hoverLook, t.hoverLook),
    special: list(e.special, t.special),
    allowed24: list(e.allowed24, t.allowed24),
    excluded: perBirdList(e.excluded, order),
    standActions: perBirdList(e.standActions, order),
    stops: perBirdMap(e.stops, (v) => (finite(v) ? Math.trunc(v) : null)),
    badJoins: mapOf(e.badJoins, texts),
    onlyInMoods: mapOf(e.onlyInMoods, texts),
    moodPrefs: perBirdMap(e.moodPrefs, texts),
    rareGapS: mapOf(e.rareGapS, (v) => (finite(v) ? v : null)),
    clickLadder: perBirdList(e.clickLadder, order),
    resetActions: perBirdList(e.resetActions, order),
    moodFillerS: isObject(e.moodFillerS) ? mapOf(e.moodFillerS, range) : t.moodFillerS,
    reportFrames: e.reportFrames === true || e.reportFrames === 1,
    selfJoins: perBirdMap(e.selfJoins, selfJoin),
    homes: mapOf(stage.homes, (v) => (finite(v) && v > 0 && v < 1 ? v : null)),
    facing: mapOf(stage.facing, (v) => (finite(v) && v !== 0 ? (Math.sign(v) as 1 | -1) : null)),
    front: list(stage.front, t.front),
    sizeShare: finite(stage.sizeShare) && stage.sizeShare > 0 ? stage.sizeShare : null,
  };
}

// A per-bird list of the tables, empty when the bird has none.
export function birdList(table: PerBird<string[]>, bird: string): string[] {
  return Object.hasOwn(table, bird) ? table[bird]! : [];
}
