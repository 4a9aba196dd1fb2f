import { describe, expect, it } from "vitest";
import { bodyBoxOf, bodyOf, columnSpan, columnX, coverage, feetOf, headOf, rowY, xForColumn, type Geo, type Placed } from "./geometry";
import { buildSheet, type Clip } from "./sheet";
import { row, rows, sprite } from "./testdata/room";

const G = 10;

function clipOf(def: Record<string, unknown> = {}): Clip {
  const sheet = buildSheet("isane", [{ root: "r", sprite: sprite({ c: { frames: 4, ...def } }) }], ["r"], new Set(["r/isane/c.webm"]), {});
  return sheet.clips.c!;
}

const geo = (table: number[][] = rows(4), scale = 1): Geo => ({ scale, groundY: G, extents: { c: table } });
const pose = (clip: Clip, g: Geo, x = 0, facing: 1 | -1 = 1, frame = 0): Placed => ({ geo: g, clip, frame, x, facing });

describe("mapping columns and rows", () => {
  const clip = clipOf();
  const g = geo();

  it("maps a column in both facings, mirror column in the same place", () => {
    // k = 1 / 2: column 45 lies 5 px, 2.5 pt, left of the mirror column at 50.
    expect(columnX(g, clip, 0, 1, 45)).toBe(22.5);
    expect(columnX(g, clip, 0, -1, 45)).toBe(27.5);
    expect(columnX(g, clip, 7, 1, 50)).toBe(32);
    expect(columnX(g, clip, 7, -1, 50)).toBe(32);
  });

  it("inverts the mapping", () => {
    for (const facing of [1, -1] as const) {
      const x = xForColumn(g, clip, 40, facing, 12);
      expect(columnX(g, clip, x, facing, 12)).toBeCloseTo(40, 9);
    }
  });

  it("takes the offset into account", () => {
    const off = clipOf({ offsetPx: 4 });
    expect(columnX(g, off, 0, 1, 50)).toBe(27);
    expect(columnX(g, off, 0, -1, 50)).toBe(23);
  });

  it("maps a column range through its right edge and refuses empty ranges", () => {
    expect(columnSpan(g, clip, 0, 1, 40, 59)).toEqual([20, 30]);
    expect(columnSpan(g, clip, 0, -1, 40, 49)).toEqual([25, 30]);
    expect(columnSpan(g, clip, 0, 1, -1, 5)).toBeNull();
    expect(columnSpan(g, clip, 0, 1, 6, 5)).toBeNull();
  });

  it("maps rows upward from the perch line, the padding counted", () => {
    expect(rowY(g, clip, 50)).toBe(G);
    expect(rowY(g, clip, 10)).toBe(G + 20);
    expect(rowY(g, clipOf({ padTopPx: 8, heightPx: 68 }), 58)).toBe(G);
  });
});

describe("per-frame readings", () => {
  const clip = clipOf();

  it("reads feet, body and head, clamping the frame to the table", () => {
    const table = [row(), row({ feet: [30, 39], body: [20, 45], head: [21, 30, 4, 12] })];
    const g = geo(table);
    expect(feetOf(pose(clip, g))).toEqual([22.5, 27.5]);
    expect(bodyOf(pose(clip, g))).toEqual([20, 30]);
    expect(headOf(pose(clip, g))).toEqual({ x0: 25, x1: 30, y0: G + 15, y1: G + 20 });
    expect(feetOf(pose(clip, g, 0, 1, 3))).toEqual([15, 20]); // frame 3 reads the last row
    expect(headOf(pose(clip, g, 0, -1, 1))).toEqual({ x0: 34.5, x1: 39.5, y0: G + 19, y1: G + 23 });
  });

  it("has no head without its columns or with a negative top row, and nothing without a table", () => {
    expect(headOf(pose(clip, geo([row().slice(0, 9)])))).toBeNull();
    expect(headOf(pose(clip, geo([row({ head: [50, 59, -1, -1] })])))).toBeNull();
    const bare: Geo = { scale: 1, groundY: G, extents: {} };
    expect([feetOf(pose(clip, bare)), bodyOf(pose(clip, bare)), headOf(pose(clip, bare)), bodyBoxOf(pose(clip, bare))]).toEqual([null, null, null, null]);
    expect(coverage(pose(clip, bare), { x0: 0, x1: 100, y0: 0, y1: 100 })).toBe(0);
  });

  it("boxes the filled bands, and has no box when none is filled or the row is short", () => {
    // Bands 2 to 9 of 60 rows: rows 10 to 50.
    expect(bodyBoxOf(pose(clip, geo()))).toEqual({ x0: 20, x1: 30, y0: G, y1: G + 20 });
    expect(bodyBoxOf(pose(clip, geo([row({ bands: [12, 12, 0] })])))).toBeNull();
    expect(bodyBoxOf(pose(clip, geo([row().slice(0, 33)])))).toBeNull();
  });

  it("covers a rectangle by the widest band that meets it", () => {
    const g = geo([row({ bands: [2, 9, 0] }).map((n, i) => (i === 10 + 2 * 9 + 1 ? 65 : n))]);
    const p = pose(clip, g);
    expect(coverage(p, { x0: 28, x1: 35, y0: G + 5, y1: G + 6 })).toBe(2);
    expect(coverage(p, { x0: 28, x1: 35, y0: G + 0.5, y1: G + 1 })).toBe(5); // band 9 runs to column 65
    expect(coverage(p, { x0: 28, x1: 35, y0: G + 21, y1: G + 30 })).toBe(0); // above the bands
    expect(coverage(p, { x0: 31, x1: 35, y0: G + 5, y1: G + 6 })).toBe(0); // beside them: no overlap
  });

  it("computes band rows in single precision", () => {
    // With a picture 70 rows high, band 0 ends at row 70 / 12 in single precision, a hair below
    // what double precision gives; a rectangle whose top lies on the double boundary is met.
    const tall = clipOf({ heightPx: 70 });
    const g = geo([row({ bands: [0, 0, 0] })]);
    const doubleBottom = rowY(g, tall, 70 / 12);
    expect(Math.fround(70 / 12)).toBeGreaterThan(70 / 12);
    expect(coverage(pose(tall, g), { x0: 0, x1: 100, y0: doubleBottom - 1, y1: doubleBottom })).toBe(10);
  });
});
