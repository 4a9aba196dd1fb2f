// Which of the strip's hit rectangles a point falls in, and when a new list is worth sending.
export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export const MOVE_PT = 1;

export function usable(r: Rect | null | undefined): r is Rect {
  return !!r && [r.x, r.y, r.w, r.h].every(Number.isFinite) && r.w > 0 && r.h > 0;
}

/** The last rectangle holding the point (later ones are drawn on top), else -1. */
export function hitIndex(rects: readonly (Rect | null)[], px: number, py: number): number {
  if (!Number.isFinite(px) || !Number.isFinite(py)) return -1;
  for (let i = rects.length - 1; i >= 0; i--) {
    const r = rects[i];
    if (usable(r) && r.x <= px && px < r.x + r.w && r.y <= py && py < r.y + r.h) return i;
  }
  return -1;
}

export function rectsChanged(a: readonly (Rect | null)[], b: readonly (Rect | null)[]): boolean {
  if (a.length !== b.length) return true;
  return a.some((r, i) => {
    const s = b[i];
    if (usable(r) !== usable(s)) return true;
    if (!usable(r) || !usable(s)) return false;
    return Math.abs(r.x - s.x) > MOVE_PT || Math.abs(r.y - s.y) > MOVE_PT || Math.abs(r.w - s.w) > MOVE_PT || Math.abs(r.h - s.h) > MOVE_PT;
  });
}

/** The wire form: [x, y, w, h] each, an unusable rectangle as zeros. */
export function toWire(rects: readonly (Rect | null)[]): number[][] {
  return rects.map((r) => (usable(r) ? [r.x, r.y, r.w, r.h] : [0, 0, 0, 0]));
}
