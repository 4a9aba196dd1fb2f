// World packs: the manifest rules (version 2 world packs, version 1 clip packs) and the helpers
// over an accepted pack. A pack with any fault is refused whole, so every fault is collected.

export interface StageBox {
  width: number;
  height: number;
  overlap?: number;
  shelfRow?: number;
}

export interface PackActor {
  id: "a" | "b";
  name: string;
}

export interface PackClip {
  ms: number;
  vp9?: string;
  hevc?: string;
}

export interface Contact {
  ms: number;
  x: number;
  y: number;
}

export interface PackBehaviour {
  id: string;
  clip: PackClip;
  contact?: Contact[];
}

export interface Layer {
  id: string;
  file: string;
  lit?: string;
  box: [number, number, number, number];
  motion?: "sway" | "gust";
  pivot?: [number, number];
  glow?: [number, number, number];
  front?: boolean;
}

export interface Stage {
  id: string;
  backdrop: string;
  layers?: Layer[];
  clips?: Record<string, PackClip>;
}

export interface LiveRegion {
  kind: "chest" | "ear" | "tail" | "head" | "eye" | "paw";
  actor: "a" | "b";
  cx: number;
  cy: number;
  rx: number;
  ry: number;
  pivot?: [number, number];
}

export interface WorldPack {
  schemaVersion: 2;
  id: string;
  version: string;
  displayName: string;
  rendering: "alpha-video";
  stage: StageBox;
  actors: PackActor[];
  still: string;
  backdrop?: string;
  behaviours: PackBehaviour[];
  gaze?: { frames: string[]; restIndex: number };
  sleep?: { still: string; fall: string; wake: string };
  live?: { regions: LiveRegion[] };
  stages?: Stage[];
}

export interface ActorClips {
  still: string;
  poses: Record<string, string>;
  actions?: Record<string, string>;
  enter?: Record<string, string>;
  exit?: Record<string, string>;
}

export interface ClipPack {
  schemaVersion: 1;
  id: string;
  version: string;
  displayName: string;
  rendering: "alpha-video" | "vector";
  stage: { width: number; height: number };
  actors: PackActor[];
  clips: Record<string, PackClip>;
  perActor: Record<string, ActorClips>;
  pair?: Record<string, string>;
}

export type Pack = WorldPack | ClipPack;

type Obj = Record<string, unknown>;
const isObject = (x: unknown): x is Obj => typeof x === "object" && x !== null && !Array.isArray(x);
const isText = (x: unknown): x is string => typeof x === "string" && x.length > 0;
const num = (x: unknown): x is number => typeof x === "number" && Number.isFinite(x);
const share = (x: unknown): boolean => num(x) && x >= 0 && x <= 1;
const inBox = (x: unknown): boolean => num(x) && x >= -0.5 && x <= 1.5;
const pair = (x: unknown, ok: (v: unknown) => boolean): boolean => Array.isArray(x) && x.length === 2 && x.every(ok);

const PACK_ID = /^[a-z0-9.-]+$/;
const ENTRY_ID = /^[a-z0-9-]+$/;
const FILE = /^(?:[a-z0-9_-]+\/)?[a-z0-9._-]+\.(?:mov|mp4|webm|png|webp|svg)$/i;
const PICTURE = /\.(?:png|webp)$/i;

// A file of the pack: at most one folder deep, nothing that climbs out of it.
export function isPlainFile(x: unknown): x is string {
  return typeof x === "string" && FILE.test(x) && !x.includes("..");
}

export function isPicture(x: unknown): x is string {
  return isPlainFile(x) && PICTURE.test(x);
}

// How an entry is named in a fault: its id, else "#" and its index.
const nameOf = (entry: unknown, index: number): string => (isObject(entry) && isText(entry.id) ? entry.id : `#${index}`);

function clipFaults(clip: unknown, where: string, faults: string[]): void {
  if (!isObject(clip) || !num(clip.ms) || clip.ms <= 0) faults.push(`${where}: ms above 0`);
  if (!isObject(clip)) return;
  if (clip.vp9 === undefined && clip.hevc === undefined) faults.push(`${where}: a vp9 or hevc file, or both`);
  for (const kind of ["vp9", "hevc"] as const) {
    if (clip[kind] !== undefined && !isPlainFile(clip[kind])) faults.push(`${where}.${kind}: a plain file name of the pack`);
  }
}

function stageBoxFaults(stage: unknown, faults: string[]): void {
  if (!isObject(stage) || !num(stage.width) || stage.width <= 0 || !num(stage.height) || stage.height <= 0) {
    faults.push("stage: width and height above 0");
    return;
  }
  const { height, overlap, shelfRow } = stage;
  const overlapOk = overlap === undefined || (num(overlap) && overlap >= 0 && overlap < height);
  const shelfOk = shelfRow === undefined || (num(shelfRow) && shelfRow > 0 && shelfRow <= height);
  if (!overlapOk) faults.push("stage.overlap: 0 or more and below the height");
  if (!shelfOk) faults.push("stage.shelfRow: above 0 and at most the height");
  if (overlapOk && shelfOk && num(overlap) && num(shelfRow) && Math.abs(overlap - (height - shelfRow)) > 0.5) {
    faults.push("stage: overlap and shelfRow disagree (overlap is height − shelfRow)");
  }
}

function actorFaults(actors: unknown, faults: string[]): string[] {
  if (!Array.isArray(actors) || actors.length < 1 || actors.length > 2) {
    faults.push("actors: one or two");
    return [];
  }
  const ids: string[] = [];
  actors.forEach((actor, i) => {
    if (!isObject(actor) || (actor.id !== "a" && actor.id !== "b")) faults.push(`actors #${i}: id "a" or "b"`);
    else ids.push(actor.id);
    if (!isObject(actor) || !isText(actor.name)) faults.push(`actors ${nameOf(actor, i)}: a name`);
  });
  if (ids.length === 2 && ids[0] === ids[1]) faults.push("actors: the two ids differ");
  return ids;
}

function identityFaults(m: Obj, faults: string[]): void {
  if (typeof m.id !== "string" || !PACK_ID.test(m.id)) faults.push("id: lower-case letters, digits, dot and dash");
  if (!isText(m.version)) faults.push("version: a text");
  if (!isText(m.displayName)) faults.push("displayName: a text");
}

function behaviourFaults(list: unknown, faults: string[]): Set<string> {
  const ids = new Set<string>();
  if (!Array.isArray(list)) {
    faults.push("behaviours: a list (it may be empty)");
    return ids;
  }
  list.forEach((b, i) => {
    const name = `behaviours ${nameOf(b, i)}`;
    if (!isObject(b) || typeof b.id !== "string" || !ENTRY_ID.test(b.id)) {
      faults.push(`${name}: id of lower-case letters, digits and dash`);
      return;
    }
    if (ids.has(b.id)) faults.push(`${name}: listed twice`);
    ids.add(b.id);
    clipFaults(b.clip, `${name}.clip`, faults);
    if (b.contact === undefined) return;
    const ms = isObject(b.clip) && num(b.clip.ms) ? b.clip.ms : 0;
    const fits = (c: unknown) => isObject(c) && num(c.ms) && c.ms >= 0 && c.ms <= ms && share(c.x) && share(c.y);
    if (!Array.isArray(b.contact) || !b.contact.every(fits)) faults.push(`${name}.contact: a list of {ms inside the clip, x and y from 0 to 1}`);
  });
  return ids;
}

function gazeFaults(gaze: unknown, faults: string[]): void {
  if (gaze === undefined) return;
  if (!isObject(gaze)) {
    faults.push("gaze: {frames, restIndex}");
    return;
  }
  const frames = gaze.frames;
  if (!Array.isArray(frames) || frames.length < 2 || frames.length > 48) faults.push("gaze.frames: 2 to 48 pictures, far left first");
  else if (!frames.every(isPicture)) faults.push("gaze.frames: png or webp pictures of the pack");
  else if (new Set(frames.map((f: string) => f.toLowerCase())).size !== frames.length) faults.push("gaze.frames: the same file is listed twice");
  const count = Array.isArray(frames) ? frames.length : 0;
  if (!Number.isInteger(gaze.restIndex) || (gaze.restIndex as number) < 0 || (gaze.restIndex as number) >= count) {
    faults.push("gaze.restIndex: the index of one of its frames");
  }
}

function sleepFaults(sleep: unknown, behaviours: Set<string>, faults: string[]): void {
  if (sleep === undefined) return;
  if (!isObject(sleep)) {
    faults.push("sleep: {still, fall, wake}");
    return;
  }
  if (!isPicture(sleep.still)) faults.push("sleep.still: a png or webp file of the pack");
  for (const key of ["fall", "wake"] as const) {
    if (typeof sleep[key] !== "string" || !behaviours.has(sleep[key])) faults.push(`sleep.${key}: a behaviour of the pack`);
  }
}

const KINDS = ["chest", "ear", "tail", "head", "eye", "paw"];

function liveFaults(live: unknown, actors: string[], faults: string[]): void {
  if (live === undefined) return;
  if (!isObject(live) || !Array.isArray(live.regions)) {
    faults.push("live.regions: a list");
    return;
  }
  live.regions.forEach((r, i) => {
    const name = `live.regions #${i}`;
    if (!isObject(r)) {
      faults.push(`${name}: an object`);
      return;
    }
    if (typeof r.kind !== "string" || !KINDS.includes(r.kind)) faults.push(`${name}: kind chest, ear, tail, head, eye or paw`);
    if (typeof r.actor !== "string" || !actors.includes(r.actor)) faults.push(`${name}: an actor of the pack`);
    if (![r.cx, r.cy, r.rx, r.ry].every(share)) faults.push(`${name}: cx, cy, rx and ry from 0 to 1`);
    if (r.pivot !== undefined && !pair(r.pivot, share)) faults.push(`${name}: pivot [x, y] from 0 to 1`);
  });
}

function layerFaults(layer: unknown, where: string, faults: string[]): void {
  if (!isObject(layer)) {
    faults.push(`${where}: an object`);
    return;
  }
  if (!isText(layer.id)) faults.push(`${where}: an id`);
  if (!isPicture(layer.file)) faults.push(`${where}.file: a png or webp file of the pack`);
  if (layer.lit !== undefined && !isPicture(layer.lit)) faults.push(`${where}.lit: a png or webp file of the pack`);
  const box = layer.box;
  if (!Array.isArray(box) || box.length !== 4 || !box.every(inBox) || !((box[2] as number) > 0) || !((box[3] as number) > 0)) {
    faults.push(`${where}.box: [x, y, w, h] from −0.5 to 1.5, w and h above 0`);
  }
  if (layer.motion !== undefined) {
    if (layer.motion !== "sway" && layer.motion !== "gust") faults.push(`${where}.motion: sway or gust`);
    if (!pair(layer.pivot, inBox)) faults.push(`${where}.pivot: [x, y] from −0.5 to 1.5 for its motion`);
  }
  const glow = layer.glow;
  if (glow !== undefined && (!Array.isArray(glow) || glow.length !== 3 || !glow.every(num) || !((glow[2] as number) > 0))) {
    faults.push(`${where}.glow: [x, y, r] with r above 0`);
  }
  if (layer.front !== undefined && typeof layer.front !== "boolean") faults.push(`${where}.front: true or false`);
}

function stageFaults(stages: unknown, backdrop: unknown, behaviours: Set<string>, faults: string[]): void {
  if (stages === undefined) return;
  if (!Array.isArray(stages) || stages.length === 0) {
    faults.push("stages: a list of one stage or more");
    return;
  }
  const ids = new Set<string>();
  stages.forEach((stage, i) => {
    const name = `stages ${nameOf(stage, i)}`;
    if (!isObject(stage)) {
      faults.push(`${name}: an object`);
      return;
    }
    if (typeof stage.id !== "string" || !ENTRY_ID.test(stage.id)) faults.push(`${name}: id of lower-case letters, digits and dash`);
    else if (ids.has(stage.id)) faults.push(`${name}: listed twice`);
    else ids.add(stage.id);
    if (!isPicture(stage.backdrop)) faults.push(`${name}.backdrop: a png or webp file at most one folder deep`);
    else if (i === 0 && stage.backdrop !== backdrop) faults.push("stages: the first stage is the pack's own backdrop (an older host shows only that one)");
    if (stage.layers !== undefined) {
      if (!Array.isArray(stage.layers)) faults.push(`${name}.layers: a list`);
      else stage.layers.forEach((layer, k) => layerFaults(layer, `${name}.layers ${nameOf(layer, k)}`, faults));
    }
    if (stage.clips !== undefined) {
      if (!isObject(stage.clips)) faults.push(`${name}.clips: behaviour id to clip`);
      else {
        for (const [id, clip] of Object.entries(stage.clips)) {
          if (!behaviours.has(id)) faults.push(`${name}.clips ${id}: not a behaviour of the pack`);
          clipFaults(clip, `${name}.clips ${id}`, faults);
        }
      }
    }
  });
}

function worldFaults(m: Obj): string[] {
  const faults: string[] = [];
  identityFaults(m, faults);
  if (m.rendering !== "alpha-video") faults.push("rendering: a world is alpha-video");
  stageBoxFaults(m.stage, faults);
  const actors = actorFaults(m.actors, faults);
  if (!isPicture(m.still)) faults.push("still: a png or webp file in the pack folder");
  if (m.backdrop !== undefined && !isPicture(m.backdrop)) faults.push("backdrop: a png or webp file in the pack folder");
  const behaviours = behaviourFaults(m.behaviours, faults);
  gazeFaults(m.gaze, faults);
  sleepFaults(m.sleep, behaviours, faults);
  liveFaults(m.live, actors, faults);
  stageFaults(m.stages, m.backdrop, behaviours, faults);
  return faults;
}

function namedClips(map: unknown, clips: Obj, where: string, faults: string[]): void {
  if (map === undefined) return;
  if (!isObject(map)) {
    faults.push(where);
    return;
  }
  for (const [name, clip] of Object.entries(map)) {
    if (typeof clip !== "string" || !Object.hasOwn(clips, clip)) faults.push(`${where}.${name}`);
  }
}

function clipPackFaults(m: Obj): string[] {
  if (m.schemaVersion !== 1) return ["schemaVersion must be 1 or 2"];
  const faults: string[] = [];
  if (typeof m.id !== "string" || !PACK_ID.test(m.id)) faults.push("id");
  if (!isText(m.version)) faults.push("version");
  if (!isText(m.displayName)) faults.push("displayName");
  if (m.rendering !== "alpha-video" && m.rendering !== "vector") faults.push("rendering");
  const stage = m.stage;
  if (!isObject(stage) || !num(stage.width) || stage.width <= 0 || !num(stage.height) || stage.height <= 0) faults.push("stage");
  // A clip pack names its faults briefly: the count, or just the field.
  const actorTexts: string[] = [];
  const actors = actorFaults(m.actors, actorTexts);
  if (actorTexts.length) faults.push(actorTexts[0] === "actors: one or two" ? actorTexts[0] : "actors");
  const clips = isObject(m.clips) ? m.clips : {};
  if (!isObject(m.clips)) faults.push("clips");
  for (const [name, clip] of Object.entries(clips)) {
    const own: string[] = [];
    clipFaults(clip, name, own);
    if (own.length) faults.push(`clips.${name}`);
  }
  const perActor = isObject(m.perActor) ? m.perActor : {};
  if (!isObject(m.perActor)) faults.push("perActor");
  for (const id of actors) {
    const a = perActor[id];
    const where = `perActor.${id}`;
    if (!isObject(a)) {
      faults.push(where);
      continue;
    }
    if (!isPlainFile(a.still)) faults.push(`${where}.still`);
    if (!isObject(a.poses) || !Object.hasOwn(a.poses, "neutral")) faults.push(`${where}.poses: neutral`);
    else namedClips(a.poses, clips, `${where}.poses`, faults);
    for (const key of ["actions", "enter", "exit"] as const) namedClips(a[key], clips, `${where}.${key}`, faults);
  }
  namedClips(m.pair, clips, "pair", faults);
  return faults;
}

// The faults of a parsed manifest, in the order of its fields; none: the pack is usable.
export function packFaults(manifest: unknown): string[] {
  if (!isObject(manifest)) return ["not an object"];
  return manifest.schemaVersion === 2 ? worldFaults(manifest) : clipPackFaults(manifest);
}

export function refusal(faults: string[]): string {
  return `world pack refused: ${faults.join("; ")}`;
}

export function isWorld(pack: Pack): pack is WorldPack {
  return pack.schemaVersion === 2;
}

export function stagesOf(pack: WorldPack): Stage[] {
  if (pack.stages && pack.stages.length > 0) return pack.stages;
  return pack.backdrop ? [{ id: "default", backdrop: pack.backdrop }] : [];
}

export function pickStage(pack: WorldPack, wanted: string | null | undefined): Stage | null {
  const stages = stagesOf(pack);
  return stages.find((s) => s.id === wanted) ?? stages[0] ?? null;
}

export function behaviourOf(pack: WorldPack, id: string): PackBehaviour | null {
  return pack.behaviours.find((b) => b.id === id) ?? null;
}

export function clipOn(pack: WorldPack, id: string, stage: Stage | null | undefined): PackClip | null {
  const own = stage?.clips && Object.hasOwn(stage.clips, id) ? stage.clips[id] : undefined;
  return own ?? behaviourOf(pack, id)?.clip ?? null;
}

// How far the scenery overlaps the cards below it.
export function overlapOf(stage: StageBox): number | null {
  if (stage.shelfRow !== undefined) return stage.height - stage.shelfRow;
  return stage.overlap ?? null;
}

export const GAZE_STEP_MS = 40;

export function gazeIndex(count: number, x: number): number {
  const at = Number.isFinite(x) ? x : 0.5;
  return Math.max(0, Math.min(count - 1, Math.round(at * (count - 1))));
}

// One frame toward the wanted one; the caller steps every GAZE_STEP_MS.
export function gazeStep(shown: number, wanted: number): number {
  return shown + Math.sign(wanted - shown);
}

// A clip pack's length of each action: the longest clip any actor or the pair has for it.
export function actionDurations(pack: ClipPack): Record<string, number> {
  const out: Record<string, number> = {};
  const take = (action: string, clip: string) => {
    const ms = pack.clips[clip]?.ms;
    if (ms !== undefined) out[action] = Math.max(out[action] ?? 0, ms);
  };
  for (const actor of Object.values(pack.perActor)) for (const [action, clip] of Object.entries(actor.actions ?? {})) take(action, clip);
  for (const [action, clip] of Object.entries(pack.pair ?? {})) take(action, clip);
  return out;
}

// A clip pack's clip for an actor's pose, falling back to its neutral pose.
export function poseClip(pack: ClipPack, actor: string, pose: string): string | null {
  const poses = pack.perActor[actor]?.poses;
  if (!poses) return null;
  return (Object.hasOwn(poses, pose) ? poses[pose] : undefined) ?? poses.neutral ?? null;
}
