import { describe, expect, it } from "vitest";
import { dueResets, pruneSeen, KEEP_MS } from "./resetRemind";

const NOW = 1_773_482_400_000;
const MIN = 60_000;
const H = 60 * MIN;
const cell = (reset: number | null, left = 40) => ({ id: "c:5h", label: "Claude Code", reset, left });

describe("reset reminders", () => {
  it("tells a reset that passed 30 minutes ago once, and a reset 5 hours later again", () => {
    const upcoming = new Map<string, number>();
    const seen: Record<string, unknown> = {};
    expect(dueResets([cell(NOW - 30 * MIN)], upcoming, seen, NOW)).toEqual([{ id: "c:5h", label: "Claude Code", reset: NOW - 30 * MIN }]);
    expect(dueResets([cell(NOW - 30 * MIN)], upcoming, seen, NOW + MIN)).toEqual([]);
    expect(dueResets([cell(NOW + 4.5 * H)], upcoming, seen, NOW + 4 * H)).toEqual([]);
    expect(dueResets([cell(NOW + 4.5 * H)], upcoming, seen, NOW + 5 * H)).toEqual([{ id: "c:5h", label: "Claude Code", reset: NOW + 4.5 * H }]);
  });

  it("tells a remembered reset when its time comes, once across the snapshot and the minute check", () => {
    const upcoming = new Map<string, number>();
    const seen: Record<string, unknown> = {};
    dueResets([cell(NOW + 10 * MIN)], upcoming, seen, NOW);
    expect(upcoming.get("c:5h")).toBe(NOW + 10 * MIN);
    expect(dueResets([cell(NOW + 10 * MIN)], upcoming, seen, NOW + 11 * MIN)).toHaveLength(1);
    expect(dueResets([cell(NOW + 10 * MIN)], upcoming, seen, NOW + 12 * MIN)).toEqual([]);
  });

  it("forgets a full window and never tells its reset", () => {
    const upcoming = new Map([["c:5h", NOW + 10 * MIN]]);
    const seen: Record<string, unknown> = {};
    dueResets([cell(NOW + 10 * MIN, 100)], upcoming, seen, NOW);
    expect(upcoming.has("c:5h")).toBe(false);
    expect(dueResets([cell(NOW + 10 * MIN, 100)], upcoming, seen, NOW + 11 * MIN)).toEqual([]);
  });

  it("does not tell resets older than an hour or cells without a reset", () => {
    expect(dueResets([cell(NOW - 61 * MIN), cell(null)], new Map(), {}, NOW)).toEqual([]);
  });

  it("prunes entries that are no times or older than a week", () => {
    const seen: Record<string, unknown> = { a: NOW - KEEP_MS - 1, b: "x", c: NOW - H };
    expect(pruneSeen(seen, NOW)).toBe(true);
    expect(seen).toEqual({ c: NOW - H });
    expect(pruneSeen(seen, NOW)).toBe(false);
  });
});
