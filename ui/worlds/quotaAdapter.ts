// Turns the popover's quota state into world readings and the birds' moods. A window that
// vanished after its reset time stays as a reset-passed reading, so the birds see the refill
// rather than a gap.
import type { QuotaState } from "../quota/model";
import { OLD_READING_S } from "../quota/model";
import { nextBand, type Band, type QuotaReading } from "./engine";

export type MeterMood = Band | "unknown";
export interface MeterMoods {
  a: MeterMood;
  b: MeterMood;
  w: MeterMood;
}

export interface AdapterMemory {
  demo: boolean | null;
  windows: Record<string, { providerId: string; bucketId: string; label: string; resetsAt: number | null }>;
}

export const emptyMemory = (): AdapterMemory => ({ demo: null, windows: {} });
const FAILED = ["auth_needed", "format_changed", "error", "not_running"];
// The sources bird a and bird b watch.
export const WATCHED = { a: "c", b: "x" } as const;
export const RESEND_MS = 30_000;

export function readingsOf(state: QuotaState | null | undefined, nameOf: (id: string, name: string) => string, memory: AdapterMemory): { readings: QuotaReading[]; memory: AdapterMemory } {
  if (!state) return { readings: [], memory: emptyMemory() };
  const before = memory.demo === state.demo ? memory.windows : {};
  const windows: AdapterMemory["windows"] = {};
  const readings: QuotaReading[] = [];
  const seen = new Set<string>();
  const live = new Set<string>();
  for (const card of state.cards) {
    const tool = nameOf(card.id, card.name);
    const failed = FAILED.includes(card.state);
    if (!failed) live.add(card.id);
    const old = typeof card.ageS === "number" && card.ageS > OLD_READING_S;
    const observedAt = state.at - (card.ageS ?? 0) * 1000;
    const list = card.reading?.windows ?? [];
    for (const w of list) {
      const bucketId = w.group ?? "main";
      const label = w.group ? `${tool} · ${w.group}` : tool;
      readings.push({
        schemaVersion: 1, providerId: card.id, bucketId, windowId: w.id, label, remainingPercent: w.leftPct,
        observedAt, resetsAt: w.resetsAt, resetPassed: false, freshness: failed || old ? "stale" : "fresh",
      });
      windows[w.id] = { providerId: card.id, bucketId, label, resetsAt: w.resetsAt };
      seen.add(w.id);
    }
    if (failed && list.length === 0) {
      readings.push({
        schemaVersion: 1, providerId: card.id, bucketId: "none", windowId: `${card.id}:none`, label: tool, remainingPercent: null,
        observedAt: state.at, resetsAt: null, resetPassed: false, freshness: "error",
      });
    }
  }
  for (const [id, w] of Object.entries(before)) {
    if (seen.has(id) || !live.has(w.providerId) || w.resetsAt === null || w.resetsAt > state.at) continue;
    readings.push({
      schemaVersion: 1, providerId: w.providerId, bucketId: w.bucketId, windowId: id, label: w.label, remainingPercent: null,
      observedAt: state.at, resetsAt: w.resetsAt, resetPassed: true, freshness: "fresh",
    });
    windows[id] = w;
  }
  return { readings, memory: { demo: state.demo, windows } };
}

function bandOver(readings: readonly QuotaReading[], previous: MeterMood): MeterMood {
  const pcts = readings.map((r) => r.remainingPercent).filter((p): p is number => typeof p === "number");
  if (!pcts.length) return "unknown";
  return nextBand(previous === "unknown" ? null : previous, Math.min(...pcts));
}

export function meterMoods(readings: readonly QuotaReading[], previous: MeterMoods): MeterMoods {
  return {
    a: bandOver(readings.filter((r) => r.providerId === WATCHED.a), previous.a),
    b: bandOver(readings.filter((r) => r.providerId === WATCHED.b), previous.b),
    w: bandOver(readings, previous.w),
  };
}

/** Sends the moods when they changed or when the last sending is over 30 s old. */
export class MoodSender {
  private text = "";
  private at = -Infinity;
  constructor(private readonly send: (m: MeterMoods) => void, private readonly now: () => number) {}
  offer(m: MeterMoods): boolean {
    const text = JSON.stringify(m);
    const t = this.now();
    if (text === this.text && t - this.at <= RESEND_MS) return false;
    this.text = text;
    this.at = t;
    this.send({ ...m });
    return true;
  }
}
