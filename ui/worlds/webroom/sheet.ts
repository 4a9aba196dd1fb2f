// One bird's clips as the room plays them: the sheet built from its sprite.json and engine.json
// entries, the root travel curve, and the junction arithmetic of every hand-over.
import { fold, isObject, type WorldTables } from "./worldTables";

export type Pose = "stand" | "sit" | "doze" | "curl" | "lie";

// A loader failure: its message is the text the room reports.
export class PackFault extends Error {}

// Cumulative root travel per frame; a loop's later laps continue from its total, so travel is
// continuous across the seam.
export class RootCurve {
  readonly cum: number[];
  readonly total: number;

  constructor(readonly frames: number, travel: readonly number[] | null) {
    this.cum = [0];
    for (let i = 0; i < frames; i++) this.cum.push(this.cum[i]! + (travel?.[i] ?? 0));
    this.total = this.cum[frames]!;
  }

  at(v: number): number {
    const f = Math.floor(v);
    const lap = Math.floor(f / this.frames);
    return lap * this.total + this.cum[f - lap * this.frames]!;
  }
}

export interface Join {
  joinOut: number;
  joinIn: number;
}

export interface Clip {
  name: string;
  file: string;
  frames: number;
  fps: number;
  loop: boolean;
  facingRight: boolean;
  endsFacingRight: boolean | null;
  offsetPx: number;
  heightPx: number;
  padTopPx: number;
  restFrames: number[];
  walkFrameAfter: number | null;
  shiftPx: number | null;
  premultiplied: boolean;
  root: RootCurve;
  variantOf: string | null;
  variantRatio: number | null;
  width: number;
  footRow: number;
  mirrorPx: number;
  pxPerPt: number;
  startsIn: Pose | null;
  endsIn: Pose | null;
  endCenterPx: number | null;
  joinOut: number | null;
  joinIn: number | null;
  joins: Record<string, Join>;
  travelPx: number[] | null;
  travelNetPx: number | null;
  joinFail: string[];
}

export interface Sheet {
  name: string;
  width: number;
  height: number;
  pxPerPt: number;
  footRow: number;
  mirrorPx: number;
  extents: Record<string, [number, number]>;
  clips: Record<string, Clip>;
  stories: Record<string, unknown>;
}

// One root's files of a bird: its parsed sprite.json and, when listed, engine.json.
export interface SheetEntry {
  root: string;
  sprite: unknown;
  engine?: unknown;
}

type Obj = Record<string, unknown>;
const finite = (x: unknown): x is number => typeof x === "number" && Number.isFinite(x);
const numOr = <T>(x: unknown, fallback: T): number | T => (finite(x) ? x : fallback);
const numbers = (x: unknown): number[] | null => (Array.isArray(x) && x.every(finite) ? [...x] : null);

const BASE_POSES: Record<string, Pose> = {
  walk: "stand", stand: "stand", sit: "sit", loaf: "sit", perch: "sit", doze: "doze", curl: "curl", lie: "lie", sleep: "lie",
};

const NAME_POSES: [string[], Pose, Pose][] = [
  [["walk", "turn", "look", "idle", "stretch", "seisab"], "stand", "stand"],
  [["sitdown", "istub", "istubmaha"], "stand", "sit"],
  [["situp", "touseb"], "sit", "stand"],
  [["groomface", "nagu", "olg", "rind", "leib", "vaatab", "vaatabsind", "sit"], "sit", "sit"],
  [["sleepin"], "stand", "lie"],
  [["sleep"], "lie", "lie"],
  [["wake"], "lie", "stand"],
];

function poseOf(value: unknown, aliases: Record<string, string>): Pose | null {
  if (typeof value !== "string") return null;
  const lower = value.toLowerCase();
  const aliased = (Object.hasOwn(aliases, lower) ? aliases[lower]! : lower).toLowerCase();
  return Object.hasOwn(BASE_POSES, aliased) ? BASE_POSES[aliased]! : null;
}

function posesFromName(name: string): [Pose, Pose] | null {
  const head = fold(name.replaceAll("_", "-")).split("-")[0]!;
  const row = NAME_POSES.find(([names]) => names.includes(head));
  return row ? [row[1], row[2]] : null;
}

function extentOf(x: unknown): [number, number] | null {
  return Array.isArray(x) && x.length === 2 && finite(x[0]) && finite(x[1]) ? [x[0], x[1]] : null;
}

function joinOf(x: unknown): Join | null {
  if (!isObject(x) || !finite(x.joinOut) || !finite(x.joinIn)) return null;
  return { joinOut: Math.trunc(x.joinOut), joinIn: Math.trunc(x.joinIn) };
}

function clipsOf(entry: SheetEntry, bird: string): Obj {
  const sprite = isObject(entry.sprite) ? entry.sprite : {};
  if (!isObject(sprite.clips)) throw new PackFault(`${entry.root}/${bird}/sprite.json: no clips`);
  return sprite.clips;
}

// Rest frames of a variant, scaled from its base; a scaled frame that is not whole is dropped.
export function scaleRestFrames(frames: readonly number[], ratio: number): number[] {
  const out: number[] = [];
  for (const f of frames) {
    const scaled = f * ratio;
    const whole = Math.round(scaled);
    if (Math.abs(scaled - whole) <= 1e-6) out.push(whole);
  }
  return out;
}

// Every clip named by a story must exist for the story to be kept.
function storyClips(story: unknown): string[] {
  if (typeof story === "string") return [story];
  if (Array.isArray(story)) return story.flatMap(storyClips);
  if (isObject(story)) return storyClips(story.links);
  return [];
}

export function buildSheet(bird: string, entries: readonly SheetEntry[], roots: readonly string[], files: ReadonlySet<string>, aliases: Record<string, string>): Sheet {
  if (entries.length === 0) throw new PackFault(`${bird}/sprite.json in ${roots.join(", ")}`);
  const clipLists = entries.map((e) => clipsOf(e, bird));
  const mainIndex = Math.max(0, clipLists.findIndex((clips) => Object.hasOwn(clips, "walk")));
  const main = entries[mainIndex]!.sprite as Obj;
  if (!finite(main.width) || !finite(main.height) || !finite(main.footRow)) throw new PackFault(`${bird}/sprite.json: width/height/footRow`);
  const width = main.width;
  const height = main.height;
  const footRow = main.footRow;
  const pxPerPt = numOr(main.pxPerPt, 2);
  const mirrorPx = numOr(main.mirrorPx, width / 2);

  const extents: Record<string, [number, number]> = {};
  const joinsFrom: Record<string, Record<string, Join>> = {};
  const stories: Record<string, unknown> = {};
  const rootPx: Record<string, number[]> = {};
  const alpha: Record<string, unknown> = {};
  for (const entry of entries) {
    const sprite = entry.sprite as Obj;
    if (isObject(sprite.extents)) {
      for (const [name, ext] of Object.entries(sprite.extents)) {
        const e = extentOf(ext);
        if (e && !Object.hasOwn(extents, name)) extents[name] = e;
      }
    }
    if (isObject(sprite.joinsFrom)) {
      for (const [from, targets] of Object.entries(sprite.joinsFrom)) {
        if (!isObject(targets)) continue;
        const row = (joinsFrom[from] ??= {});
        for (const [to, j] of Object.entries(targets)) {
          const join = joinOf(j);
          if (join && !Object.hasOwn(row, to)) row[to] = join;
        }
      }
    }
    if (isObject(sprite.stories)) for (const [name, story] of Object.entries(sprite.stories)) if (!Object.hasOwn(stories, name)) stories[name] = story;
    const engineClips = isObject(entry.engine) && isObject(entry.engine.clips) ? entry.engine.clips : {};
    for (const [name, c] of Object.entries(engineClips)) {
      if (!isObject(c)) continue;
      const travel = numbers(c.rootPx);
      if (travel && !Object.hasOwn(rootPx, name)) rootPx[name] = travel;
      if (c.alpha !== undefined && !Object.hasOwn(alpha, name)) alpha[name] = c.alpha;
    }
  }

  // Where a clip's file lies: its own root, else the first root that has it.
  const fileOf = (root: string, vp9: string): string | null => {
    for (const r of [root, ...roots.filter((r) => r !== root)]) {
      const path = `${r}/${bird}/${vp9}`;
      if (files.has(path)) return path;
    }
    return null;
  };

  const clips: Record<string, Clip> = {};
  entries.forEach((entry, i) => {
    const own = clipLists[i]!;
    for (const [name, raw] of Object.entries(own)) {
      if (Object.hasOwn(clips, name) || !isObject(raw) || typeof raw.vp9 !== "string") continue;
      const file = fileOf(entry.root, raw.vp9);
      if (!file) continue;
      const dash = name.lastIndexOf("-");
      const baseName = dash > 0 ? name.slice(0, dash) : null;
      const base = baseName !== null && isObject(own[baseName]) ? (own[baseName] as Obj) : null;
      clips[name] = buildClip(bird, name, raw, base, baseName, file, {
        width, height, footRow, pxPerPt, mirrorPx, aliases, rootPx: rootPx[name] ?? null, alpha: alpha[name], extent: extents[name] ?? null,
      });
    }
  });

  for (const [from, targets] of Object.entries(joinsFrom)) {
    const a = clips[from];
    if (!a) continue;
    for (const [to, join] of Object.entries(targets)) {
      const b = clips[to];
      if (!b || Object.hasOwn(a.joins, to)) continue;
      if (join.joinOut >= 0 && join.joinOut < a.frames && join.joinIn >= 0 && join.joinIn < b.frames) a.joins[to] = join;
    }
  }
  const keptStories = Object.fromEntries(Object.entries(stories).filter(([, s]) => storyClips(s).every((c) => Object.hasOwn(clips, c))));
  return { name: bird, width, height, pxPerPt, footRow, mirrorPx, extents, clips, stories: keptStories };
}

interface SheetFacts {
  width: number;
  height: number;
  footRow: number;
  pxPerPt: number;
  mirrorPx: number;
  aliases: Record<string, string>;
  rootPx: number[] | null;
  alpha: unknown;
  extent: [number, number] | null;
}

function buildClip(bird: string, name: string, raw: Obj, base: Obj | null, baseName: string | null, file: string, s: SheetFacts): Clip {
  const travel = s.rootPx ?? numbers(raw.slidePx);
  const frames = finite(raw.frames) ? Math.trunc(raw.frames) : travel ? travel.length : NaN;
  if (s.rootPx && finite(raw.frames) && s.rootPx.length !== frames) {
    throw new PackFault(`${bird}/${name}: engine.json rootPx has ${s.rootPx.length} entries, the clip ${frames} frames`);
  }
  if (!(frames > 0) || !finite(raw.fps) || raw.fps <= 0) throw new PackFault(`${bird}/${name}: frames/fps`);

  const inherit = (key: string) => (raw[key] !== undefined ? raw[key] : base?.[key]);
  let restFrames = numbers(raw.restFrames);
  let variantRatio: number | null = null;
  if (base) {
    const baseFrames = finite(base.frames) ? Math.trunc(base.frames) : null;
    variantRatio = baseFrames ? frames / baseFrames : null;
    if (!restFrames) restFrames = variantRatio !== null ? scaleRestFrames(numbers(base.restFrames) ?? [], variantRatio) : [];
  }
  const facing = inherit("facing");
  const ends = raw.endsFacing;

  const named = posesFromName(baseName !== null && base ? baseName : name);
  const startsIn = poseOf(raw.startsIn, s.aliases) ?? named?.[0] ?? null;
  const endsIn = poseOf(raw.endsIn, s.aliases) ?? named?.[1] ?? null;
  const endCenterPx = numOr(raw.endCenterPx, numOr(raw.sitCenterPx, startsIn === "sit" && endsIn === "sit" && s.extent ? (s.extent[0] + s.extent[1]) / 2 : null));

  const joins: Record<string, Join> = {};
  const joinFail: string[] = [];
  if (isObject(raw.joins)) {
    for (const [to, j] of Object.entries(raw.joins)) {
      const join = joinOf(j);
      if (join) joins[to] = join;
      if (isObject(j) && j.verdict === "FAIL") joinFail.push(to);
    }
  }
  const alpha = s.alpha !== undefined ? s.alpha : raw.alpha;
  const trunc = (x: unknown) => (finite(x) ? Math.trunc(x) : null);
  return {
    name,
    file,
    frames,
    fps: raw.fps,
    loop: inherit("loop") === true,
    facingRight: facing !== "left",
    endsFacingRight: ends === "left" ? false : ends === "right" ? true : null,
    offsetPx: numOr(raw.offsetPx, 0),
    heightPx: Math.max(numOr(raw.heightPx, s.height), s.height),
    padTopPx: Math.max(numOr(raw.padTopPx, 0), 0),
    restFrames: restFrames ?? [],
    walkFrameAfter: numOr(raw.walkFrameAfter, null),
    shiftPx: numOr(raw.shiftPx, null),
    premultiplied: alpha === "premultiplied",
    root: new RootCurve(frames, travel),
    variantOf: base ? baseName : null,
    variantRatio,
    width: Math.max(numOr(raw.widthPx, s.width), s.width),
    footRow: s.footRow,
    mirrorPx: s.mirrorPx,
    pxPerPt: s.pxPerPt,
    startsIn,
    endsIn,
    endCenterPx,
    joinOut: trunc(raw.joinOut),
    joinIn: trunc(raw.joinIn),
    joins,
    travelPx: numbers(raw.travelPx),
    travelNetPx: numOr(raw.travelNetPx, null),
    joinFail,
  };
}

const inside = (frame: number | null | undefined, clip: Clip): frame is number =>
  typeof frame === "number" && Number.isInteger(frame) && frame >= 0 && frame < clip.frames;

function selfJoinOf(tables: WorldTables, bird: string, clip: Clip): [number, number] | null {
  const joins = tables.selfJoins[bird];
  return joins && Object.hasOwn(joins, clip.name) ? joins[clip.name]! : null;
}

// The last frame of a shown before b takes over.
export function exitFrame(tables: WorldTables, bird: string, a: Clip, b: Clip | null): number {
  const stops = tables.stops[bird];
  const stop = stops && Object.hasOwn(stops, a.name) ? Math.min(stops[a.name]!, a.frames - 1) : null;
  const self = b?.name === a.name ? selfJoinOf(tables, bird, a) : null;
  const joined = b && Object.hasOwn(a.joins, b.name) ? a.joins[b.name]!.joinOut : null;
  for (const frame of [stop, self?.[0], joined, a.joinOut]) if (inside(frame, a)) return frame;
  return a.frames - 1;
}

// The first frame of b shown after a. A rest junction starts at frame 1.
export function entryFrame(tables: WorldTables, bird: string, a: Clip | null, b: Clip, restJunction = false): number {
  const self = a?.name === b.name ? selfJoinOf(tables, bird, b) : null;
  const joined = a && Object.hasOwn(a.joins, b.name) ? a.joins[b.name]!.joinIn : null;
  const rest = restJunction ? Math.min(1, b.frames - 1) : null;
  const frame = self?.[1] ?? joined ?? rest ?? b.joinIn ?? 0;
  return Math.max(0, Math.min(b.frames - 1, frame));
}

// The virtual frame of a at which the next clip takes over; that frame of a is never drawn.
export function boundary(a: Clip, v: number, out: number): number {
  if (a.loop) {
    const lap = Math.trunc(v / a.frames);
    const index = v % a.frames;
    return index < out ? lap * a.frames + out + 1 : (lap + 1) * a.frames + out + 1;
  }
  return v < out ? out + 1 : a.frames;
}

export function turnShift(clip: Clip): number {
  return (clip.shiftPx ?? 0) + clip.width - 2 * clip.mirrorPx;
}

export function turns(clip: Clip): boolean {
  return clip.endsFacingRight !== null && clip.endsFacingRight !== clip.facingRight;
}
