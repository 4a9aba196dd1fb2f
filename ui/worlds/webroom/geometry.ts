// Where a clip's measured picture lands in the room. x grows to the right, y upward from the
// layer's bottom; a bird stands at x (its mirror column's room position) with facing +1 or −1.
import type { Clip } from "./sheet";
import type { MeasureTables } from "./load";

export type Facing = 1 | -1;

export interface Geo {
  scale: number;
  groundY: number;
  extents: MeasureTables;
}

export type Span = [number, number];

// y0 is the bottom and y1 the top.
export interface Rect {
  x0: number;
  x1: number;
  y0: number;
  y1: number;
}

export const BANDS = 12;
const HEAD_COLUMNS = 10;
const ALL_COLUMNS = 34;

export function kOf(geo: Geo, clip: Clip): number {
  return geo.scale / clip.pxPerPt;
}

export function columnX(geo: Geo, clip: Clip, x: number, facing: Facing, px: number): number {
  const k = kOf(geo, clip);
  return x + clip.mirrorPx * k + facing * (clip.offsetPx + px - clip.mirrorPx) * k;
}

// The x at which column px of the clip lands on target.
export function xForColumn(geo: Geo, clip: Clip, target: number, facing: Facing, px: number): number {
  const k = kOf(geo, clip);
  return target - clip.mirrorPx * k - facing * (clip.offsetPx + px - clip.mirrorPx) * k;
}

export function columnSpan(geo: Geo, clip: Clip, x: number, facing: Facing, a: number, b: number): Span | null {
  if (a < 0 || b < a) return null;
  const p = columnX(geo, clip, x, facing, a);
  const q = columnX(geo, clip, x, facing, b + 1);
  return [Math.min(p, q), Math.max(p, q)];
}

export function rowY(geo: Geo, clip: Clip, row: number): number {
  const k = kOf(geo, clip);
  return geo.groundY + (clip.footRow + clip.padTopPx) * k - row * k;
}

// The measurement row of a frame, clamped to the table; none for an unmeasured clip.
export function rowOf(geo: Geo, clip: Clip, frame: number): number[] | null {
  const table = geo.extents[clip.name];
  if (!table || table.length === 0) return null;
  return table[Math.max(0, Math.min(table.length - 1, Math.trunc(frame)))]!;
}

export function isMeasured(geo: Geo, clip: Clip): boolean {
  return rowOf(geo, clip, 0) !== null;
}

// One frame of a clip as it stands in the room.
export interface Placed {
  geo: Geo;
  clip: Clip;
  frame: number;
  x: number;
  facing: Facing;
}

export function feetOf(p: Placed): Span | null {
  const r = rowOf(p.geo, p.clip, p.frame);
  return r ? columnSpan(p.geo, p.clip, p.x, p.facing, r[0]!, r[1]!) : null;
}

export function bodyOf(p: Placed): Span | null {
  const r = rowOf(p.geo, p.clip, p.frame);
  return r ? columnSpan(p.geo, p.clip, p.x, p.facing, r[2]!, r[3]!) : null;
}

export function headOf(p: Placed): Rect | null {
  const r = rowOf(p.geo, p.clip, p.frame);
  if (!r || r.length < HEAD_COLUMNS || r[8]! < 0) return null;
  const span = columnSpan(p.geo, p.clip, p.x, p.facing, r[6]!, r[7]!);
  if (!span) return null;
  return { x0: span[0], x1: span[1], y0: rowY(p.geo, p.clip, r[9]!), y1: rowY(p.geo, p.clip, r[8]!) };
}

interface Band {
  span: Span;
  y0: number;
  y1: number;
}

// The bands of a measurement row that hold pixels, top first; null for a row too short to hold
// the band columns.
export function filledBands(r: readonly number[]): number[] | null {
  if (r.length < ALL_COLUMNS) return null;
  const out: number[] = [];
  for (let b = 0; b < BANDS; b++) {
    const first = r[HEAD_COLUMNS + 2 * b]!;
    if (first >= 0 && r[HEAD_COLUMNS + 2 * b + 1]! >= first) out.push(b);
  }
  return out;
}

// The filled bands of a frame, top first, their rows in single precision.
function bandsOf(p: Placed): Band[] {
  const r = rowOf(p.geo, p.clip, p.frame);
  const filled = r ? filledBands(r) : null;
  if (!r || !filled) return [];
  const h = p.clip.heightPx;
  const out: Band[] = [];
  for (const b of filled) {
    const span = columnSpan(p.geo, p.clip, p.x, p.facing, r[HEAD_COLUMNS + 2 * b]!, r[HEAD_COLUMNS + 2 * b + 1]!);
    if (!span) continue;
    const top = Math.fround((b * h) / BANDS);
    const bottom = Math.fround(((b + 1) * h) / BANDS);
    out.push({ span, y0: rowY(p.geo, p.clip, bottom), y1: rowY(p.geo, p.clip, top) });
  }
  return out;
}

export function bodyBoxOf(p: Placed): Rect | null {
  const bands = bandsOf(p);
  if (bands.length === 0) return null;
  return {
    x0: Math.min(...bands.map((b) => b.span[0])),
    x1: Math.max(...bands.map((b) => b.span[1])),
    y0: Math.min(...bands.map((b) => b.y0)),
    y1: Math.max(...bands.map((b) => b.y1)),
  };
}

// How much of rect the picture hides: the widest horizontal overlap of a band that meets it.
export function coverage(p: Placed, rect: Rect): number {
  let most = 0;
  for (const band of bandsOf(p)) {
    if (band.y0 >= rect.y1 || band.y1 <= rect.y0) continue;
    most = Math.max(most, Math.min(band.span[1], rect.x1) - Math.max(band.span[0], rect.x0));
  }
  return most;
}

export function widen(rect: Rect, margin: number): Rect {
  return { ...rect, x0: rect.x0 - margin, x1: rect.x1 + margin };
}
