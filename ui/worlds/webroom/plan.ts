// The path simulator: plays legs of clips forward on paper and says whether the feet stay on the
// perch, the body stays in the room, and neither bird hides the other's face.
import { bodyOf, coverage, feetOf, headOf, isMeasured, kOf, rowOf, widen, type Facing, type Geo, type Placed, type Rect, type Span } from "./geometry";
import { turns, turnShift, type Clip } from "./sheet";

// Points a picture may pass a limit or a face by before it counts.
const SLACK = 0.5;

// The picture the other bird shows.
export type OtherPicture = Placed;

export interface Gate {
  limits: Span;
  obstacles: Span[];
  overlapAllowance: number;
  inFront: boolean;
  other: OtherPicture | null;
}

export interface Leg {
  clip: Clip;
  from: number;
  to: number;
}

export interface SimOptions {
  bodies?: boolean;
  faces?: boolean;
  asFront?: boolean;
  faceMargin?: number;
  unlimited?: boolean;
  // Indices of legs whose frames are not held to the limits.
  openLegs?: number[];
  // Indices of legs that may cover a face for up to passMax pictures.
  passLegs?: number[];
  passMax?: number;
}

export interface SimResult {
  ok: boolean;
  why: string;
  feetMin: number;
  feetMax: number;
  bodyMin: number;
  bodyMax: number;
  overlapMax: number;
  passFrames: number;
  endX: number;
  endFacing: Facing;
}

const fmt = (n: number) => String(Math.round(n * 10) / 10);
const spanText = (s: Span) => `${fmt(s[0])} to ${fmt(s[1])}`;
const past = (s: Span, limits: Span) => s[0] < limits[0] - SLACK || s[1] > limits[1] + SLACK;

// Where the bird stands after a clip's virtual frame `at`: a turning clip shifts and flips it,
// and the next clip's mirror column lines up with this one's.
export function advance(geo: Geo, clip: Clip, origin: number, facing: Facing, at: number, next: Clip | null): { x: number; facing: Facing } {
  const k = kOf(geo, clip);
  let x = origin + facing * clip.root.at(at) * k;
  let f = facing;
  if (turns(clip)) {
    x += facing * turnShift(clip) * k;
    f = -facing as Facing;
  }
  if (next) x += clip.mirrorPx * k - next.mirrorPx * kOf(geo, next);
  return { x, facing: f };
}

// The origin of a clip that shows frame v at x: where its root stood at frame 0.
export function originAt(geo: Geo, clip: Clip, x: number, facing: Facing, v: number): number {
  return x - facing * clip.root.at(v) * kOf(geo, clip);
}

export function simulate(geo: Geo, legs: readonly Leg[], x: number, facing: Facing, gate: Gate, options: SimOptions = {}): SimResult {
  const bodies = options.bodies ?? true;
  const faces = options.faces ?? false;
  const asFront = options.asFront ?? gate.inFront;
  const margin = options.faceMargin ?? 0;
  const passMax = options.passMax ?? 0;
  const result: SimResult = {
    ok: true, why: "", feetMin: Infinity, feetMax: -Infinity, bodyMin: Infinity, bodyMax: -Infinity, overlapMax: 0, passFrames: 0, endX: x, endFacing: facing,
  };
  const fail = (why: string) => ({ ...result, ok: false, why });
  const other = faces && gate.other ? gate.other : null;
  const otherHead = other ? headOf(other) : null;
  const otherFace = otherHead ? widen(otherHead, margin) : null;

  let at = x;
  let f = facing;
  for (let li = 0; li < legs.length; li++) {
    const { clip, from, to } = legs[li]!;
    if (!isMeasured(geo, clip)) return fail(`${clip.name}: not measured yet`);
    const origin = originAt(geo, clip, at, f, from);
    const end = clip.loop ? Math.max(from, to) : Math.max(from, Math.min(to, clip.frames));
    const open = options.unlimited || (options.openLegs?.includes(li) ?? false);
    const mayPass = passMax > 0 && (clip.loop || (options.passLegs?.includes(li) ?? false));
    for (let v = from; v < end; v++) {
      const frame = clip.loop ? ((v % clip.frames) + clip.frames) % clip.frames : v;
      const pose: Placed = { geo, clip, frame, x: origin + f * clip.root.at(v) * kOf(geo, clip), facing: f };
      const where = `${clip.name} frame ${frame}`;
      const feet = feetOf(pose);
      if (feet) {
        result.feetMin = Math.min(result.feetMin, feet[0]);
        result.feetMax = Math.max(result.feetMax, feet[1]);
        if (!open && past(feet, gate.limits)) return fail(`feet past the edge: ${where}, feet ${spanText(feet)}, perch ${spanText(gate.limits)}`);
      }
      if (other) {
        const faceWhy = faceFault(pose, other, otherFace, asFront, margin);
        if (faceWhy) {
          if (!mayPass) return fail(`${faceWhy}: ${where}`);
          result.passFrames++;
          if (result.passFrames > passMax) return fail(`the pass covers a face too long (${result.passFrames} pictures): ${faceWhy}: ${where}`);
        }
      }
      const body = bodyOf(pose);
      if (body) {
        result.bodyMin = Math.min(result.bodyMin, body[0]);
        result.bodyMax = Math.max(result.bodyMax, body[1]);
        if (!open && past(body, gate.limits)) return fail(`body past the room's end: ${where}, body ${spanText(body)}, room ${spanText(gate.limits)}`);
        if (bodies) {
          for (const o of gate.obstacles) {
            const overlap = Math.min(body[1], o[1]) - Math.max(body[0], o[0]);
            result.overlapMax = Math.max(result.overlapMax, overlap);
            if (overlap > gate.overlapAllowance) return fail(`covers the other cat by ${fmt(overlap)} pt: ${where}`);
          }
        }
      }
    }
    const moved = advance(geo, clip, origin, f, end, legs[li + 1]?.clip ?? null);
    at = moved.x;
    f = moved.facing;
  }
  result.endX = at;
  result.endFacing = f;
  return result;
}

function faceFault(pose: Placed, other: OtherPicture, otherFace: Rect | null, asFront: boolean, margin: number): string | null {
  if (asFront) return otherFace && coverage(pose, otherFace) > SLACK ? "would cover the other cat's face" : null;
  const head = headOf(pose);
  return head && coverage(other, widen(head, margin)) > SLACK ? "its face would go behind the other cat" : null;
}

// Where to restart a one-shot so that its ending plays again: the frame nearest the rest picture
// between 2.5 s and 1 s before its end.
export function tailStart(geo: Geo, clip: Clip): number {
  const fallback = Math.max(0, clip.frames - Math.trunc(clip.fps));
  const lo = Math.max(0, clip.frames - Math.trunc(2.5 * clip.fps));
  const hi = fallback;
  const table = geo.extents[clip.name];
  if (!table || table.length < clip.frames || !rowOf(geo, clip, 0)) return fallback;
  let best = hi;
  let bestDist = Infinity;
  for (let i = lo; i <= hi; i++) {
    const d = table[i]?.[5];
    if (typeof d === "number" && d < bestDist) {
      best = i;
      bestDist = d;
    }
  }
  return best;
}
