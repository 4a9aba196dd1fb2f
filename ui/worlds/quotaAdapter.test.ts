import { describe, expect, it } from "vitest";
import type { QuotaCard, QuotaState } from "../quota/model";
import { MoodSender, emptyMemory, meterMoods, readingsOf, type MeterMoods } from "./quotaAdapter";

const AT = 1_800_000_000_000;
const H = 3_600_000;
const win = (id: string, leftPct: number, resetsAt: number | null, group: string | null = null) => ({ id, kind: "5h" as const, leftPct, resetsAt, group, groupId: "g", mins: null });
const card = (id: string, windows: ReturnType<typeof win>[], extra: Partial<QuotaCard> = {}): QuotaCard =>
  ({ id, name: id.toUpperCase(), kind: "local_cli", state: "ok", visibility: "auto", reading: { plan: null, windows, balances: [], spend: [], renewsAt: null, detail: [] }, ageS: 60, error: null, ...extra }) as QuotaCard;
const state = (cards: QuotaCard[], at = AT, demo = false): QuotaState => ({ at, cards, leastLeft: null, anyAuthNeeded: false, demo });
const name = (_id: string, n: string) => `Tool ${n}`;
const UNKNOWN: MeterMoods = { a: "unknown", b: "unknown", w: "unknown" };

describe("readingsOf", () => {
  it("gives one reading per window, stale for an old card, labelled with the group", () => {
    const { readings } = readingsOf(state([card("x", [win("x:5h", 40, AT + H), win("x:w", 70, AT + 9 * H, "Pro")], { ageS: 3000 })]), name, emptyMemory());
    expect(readings.map((r) => [r.windowId, r.bucketId, r.label, r.remainingPercent, r.freshness, r.observedAt])).toEqual([
      ["x:5h", "main", "Tool X", 40, "stale", AT - 3_000_000],
      ["x:w", "Pro", "Tool X · Pro", 70, "stale", AT - 3_000_000],
    ]);
  });

  it("gives a failed card without windows one error reading", () => {
    const { readings } = readingsOf(state([card("c", [], { state: "auth_needed", reading: null })]), name, emptyMemory());
    expect(readings).toEqual([expect.objectContaining({ windowId: "c:none", bucketId: "none", remainingPercent: null, freshness: "error", observedAt: AT })]);
  });

  it("keeps a window that vanished after its reset as reset-passed, but not before it, nor across a demo flip", () => {
    const first = readingsOf(state([card("x", [win("x:5h", 10, AT + H), win("x:w", 50, AT + 9 * H)])]), name, emptyMemory());
    const later = state([card("x", [])], AT + 2 * H);
    const { readings, memory } = readingsOf(later, name, first.memory);
    expect(readings).toEqual([expect.objectContaining({ windowId: "x:5h", remainingPercent: null, resetsAt: AT + H, resetPassed: true, freshness: "fresh", observedAt: AT + 2 * H })]);
    expect(Object.keys(memory.windows)).toEqual(["x:5h"]);
    expect(readingsOf(state([card("x", [])], AT + 2 * H, true), name, first.memory).readings).toEqual([]);
    const failed = state([card("x", [], { state: "error" })], AT + 2 * H);
    expect(readingsOf(failed, name, first.memory).readings.every((r) => !r.resetPassed)).toBe(true);
    expect(readingsOf(null, name, first.memory)).toEqual({ readings: [], memory: emptyMemory() });
  });
});

describe("meter moods", () => {
  it("leaves bird a unknown with only Codex read, and follows Codex for bird b", () => {
    const { readings } = readingsOf(state([card("x", [win("x:5h", 15, AT + H), win("x:w", 60, AT + H)])]), name, emptyMemory());
    expect(meterMoods(readings, UNKNOWN)).toEqual({ a: "unknown", b: "low", w: "low" });
  });

  it("climbs to a better band only past the margin", () => {
    const r = (pct: number) => readingsOf(state([card("c", [win("c:5h", pct, null)])]), name, emptyMemory()).readings;
    const low = meterMoods(r(20), UNKNOWN);
    expect(low.a).toBe("low");
    expect(meterMoods(r(22), low).a).toBe("low");
    expect(meterMoods(r(24), low).a).toBe("normal");
  });

  it("sends changed moods at once and unchanged ones again after 30 s", () => {
    let now = 0;
    const sent: MeterMoods[] = [];
    const s = new MoodSender((m) => sent.push(m), () => now);
    const m: MeterMoods = { a: "ready", b: "low", w: "low" };
    expect(s.offer(m)).toBe(true);
    now = 30_000;
    expect(s.offer(m)).toBe(false);
    expect(s.offer({ ...m, a: "normal" })).toBe(true);
    now = 60_001;
    expect(s.offer({ ...m, a: "normal" })).toBe(true);
    expect(sent).toHaveLength(3);
  });
});
