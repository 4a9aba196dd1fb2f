// The home layout: how big the birds are on the perch the page reports, where each one sits and
// which way it faces, so that whatever it does from home stays on the perch.
import { bodyOf, feetOf, type Facing, type Geo, type Span } from "./geometry";
import { advance, simulate, type Gate } from "./plan";
import { boundary, entryFrame, exitFrame, type Clip } from "./sheet";
import type { CatClips } from "./sets";
import type { MeasureTables } from "./load";
import { birdList } from "./worldTables";

export const DEFAULT_SIZE_SHARE = 0.55;
const OVERLAP_SHARE = 0.25;
const OVERLAP_MAX = 0.45;
const BODY_MARGIN = 2;
const FACE_TO_FACE_GAP = 0.08;
const SIT_REACH = 0.02;
const LOW_REACH = 0.08;
const BODY_REACH = 0.06;

export interface HomeBird {
  name: string;
  set: CatClips;
  extents: MeasureTables;
  // Share of the perch width: below 0.5 is the left bird.
  home: number;
  // The share is the world's: the feet stand there.
  worldHome: boolean;
  mood: string;
  // The world's facing for the bird, if it sets one.
  facing: Facing | null;
}

export interface Home {
  scale: number;
  // The rest clip's mirror column at home, from the perch's left end.
  homeX: number;
  homeFacing: Facing;
  homeShift: number;
  overlapAllowance: number;
}

export interface Layout {
  homes: Home[];
  faceToFace: boolean;
}

export const endSpace = (width: number) => Math.max(4, 0.045 * width);

// The clip whose last picture is the sitting body the layout is sized by.
export function sittingClip(set: CatClips): Clip | null {
  return set.first(["sitDown", "istub"], "stand", "sit") ?? (set.tables.isSet ? set.restRef : null);
}

function sittingSize(b: HomeBird): { width: number; height: number } | null {
  const clip = sittingClip(b.set);
  const rows = clip ? b.extents[clip.name] : undefined;
  const r = rows?.[rows.length - 1];
  if (!clip || !r) return null;
  return { width: (r[3]! - r[2]! + 1) / clip.pxPerPt, height: (clip.footRow + clip.padTopPx - r[4]!) / clip.pxPerPt };
}

// One clip's span (feet or body) on its last picture when it stands at x.
function lastSpan(geo: Geo, clip: Clip, x: number, facing: Facing, of: typeof feetOf): Span | null {
  return of({ geo, clip, frame: clip.frames - 1, x, facing });
}

const OPEN_GATE: Gate = { limits: [-Infinity, Infinity], obstacles: [], overlapAllowance: Infinity, inFront: true, other: null };

// Feet and body extremes of an action played from the rest picture at x, through its junction.
function reach(geo: Geo, set: CatClips, rest: Clip, x: number, facing: Facing, legs: Clip[]): { feet: Span; body: Span } | null {
  const first = legs[0]!;
  const out = exitFrame(set.tables, set.bird, rest, first);
  const at = boundary(rest, rest.loop ? 0 : rest.frames - 1, out);
  const origin = x - facing * rest.root.at(rest.frames - 1) * (geo.scale / rest.pxPerPt);
  const start = advance(geo, rest, origin, facing, at, first);
  const from = entryFrame(set.tables, set.bird, rest, first);
  const sim = simulate(geo, legs.map((clip, i) => ({ clip, from: i === 0 ? from : 0, to: clip.frames })), start.x, start.facing, OPEN_GATE, { unlimited: true, bodies: false });
  if (!sim.ok || !Number.isFinite(sim.feetMin)) return null;
  return { feet: [sim.feetMin, sim.feetMax], body: [sim.bodyMin, sim.bodyMax] };
}

export function layoutHomes(width: number, askedScale: number, groundY: number, birds: readonly HomeBird[], worldShare: number | null): Layout {
  const share = askedScale > 0 ? askedScale : worldShare ?? DEFAULT_SIZE_SHARE;
  const sizes = birds.map(sittingSize);
  const scales = birds.map((_, i) => {
    const h = sizes[i]?.height;
    return h && h > 0 ? (share * width) / h : Math.min(1.2, Math.max(0.3, width / 380));
  });
  const end = endSpace(width);
  const room = width - 2 * end;
  let sw = birds.map((_, i) => (sizes[i]?.width ?? 0) * scales[i]!);
  const sum = () => sw.reduce((a, b) => a + b, 0);
  const narrow = sw.length ? Math.min(...sw) : 0;
  const total = sum();
  let overlapShare = OVERLAP_SHARE;
  if (birds.length === 2 && total - OVERLAP_SHARE * narrow > room) overlapShare = Math.min(OVERLAP_MAX, (total - room) / Math.max(narrow, 1));
  const need = birds.length === 2 ? total - overlapShare * narrow : total;
  if (need > room && need > 0) {
    const f = room / need;
    for (let i = 0; i < scales.length; i++) scales[i]! *= f;
    sw = sw.map((w) => w * f);
  }
  const fitNeed = need > room ? room : need;
  const narrowNow = sw.length ? Math.min(...sw) : 0;
  const faceToFace = birds.length === 2 && sum() + FACE_TO_FACE_GAP * width <= room;
  const free = Math.max(0, room - fitNeed);

  const homes = birds.map((b, i): Home => {
    const left = b.home < 0.5;
    const set = b.set;
    const geo: Geo = { scale: scales[i]!, groundY, extents: b.extents };
    const facing: Facing = b.facing ?? (birds.length === 2 ? (faceToFace === left ? 1 : -1) : 1);
    const sitClip = sittingClip(set);
    const rest = set.restRef;
    let homeX = b.home * width;
    if (sitClip) {
      if (b.worldHome) {
        const feet = lastSpan(geo, sitClip, 0, facing, feetOf);
        if (feet) homeX = b.home * width - (feet[0] + feet[1]) / 2;
      } else {
        const body = lastSpan(geo, sitClip, 0, facing, bodyOf);
        const edge = end + free / 3;
        if (body) homeX = left ? edge - body[0] : width - edge - body[1];
      }
    }
    let shift = 0;
    const inward = left ? 1 : -1;
    if (rest) {
      // Step 5: actions that would step just past the near end move the home in.
      const lowPrefs = new Set(b.mood === "low" ? set.tables.moodPrefs[b.name]?.low ?? [] : []);
      let most = 0;
      const actions = set.sitIdles;
      const reaches = actions.map((a) => ({ a, r: reach(geo, set, rest, homeX, facing, [a]) }));
      for (const { a, r } of reaches) {
        if (!r) continue;
        const past = left ? -r.feet[0] : r.feet[1] - width;
        const limit = (lowPrefs.has(a.name) ? LOW_REACH : SIT_REACH) * width;
        if (past > 0 && past <= limit) most = Math.max(most, past);
      }
      if (most > 0) {
        shift += most + 1;
        homeX += inward * (most + 1);
      }
      // Step 6: the core poses' bodies, and the near sit actions', keep 2 points inside the ends.
      const core: Clip[][] = [[rest], ...set.sitBreaths.filter((c) => c !== rest).map((c) => [c])];
      if (set.doze) core.push([set.doze.into, set.doze.loop, set.doze.out]);
      if (set.curlRoute) core.push([set.curlRoute.sitCurl, set.curlRoute.curlSleep, set.curlRoute.curlSit]);
      const shortfall = (body: Span) => (left ? BODY_MARGIN - body[0] : body[1] - (width - BODY_MARGIN));
      let worst = 0;
      for (const legs of core) {
        const r = legs.length === 1 && legs[0] === rest ? lastBody(geo, rest, homeX, facing) : reach(geo, set, rest, homeX, facing, legs)?.body ?? null;
        if (r) worst = Math.max(worst, shortfall(r));
      }
      for (const { r } of reaches) {
        if (!r) continue;
        const s = shortfall(r.body);
        if (s > 0 && s <= SIT_REACH * width) worst = Math.max(worst, s);
      }
      if (worst > 0 && worst <= BODY_REACH * width) {
        shift += worst;
        homeX += inward * worst;
      }
    }
    return { scale: scales[i]!, homeX, homeFacing: facing, homeShift: shift, overlapAllowance: narrowNow * Math.max(OVERLAP_SHARE, overlapShare) + 2 };
  });
  return { homes, faceToFace };
}

function lastBody(geo: Geo, clip: Clip, x: number, facing: Facing): Span | null {
  return lastSpan(geo, clip, x, facing, bodyOf);
}

// The bird's actions preferred in a mood.
export function moodPrefs(set: CatClips, mood: string): string[] {
  return birdList(set.tables.moodPrefs[set.bird] ?? {}, mood);
}
