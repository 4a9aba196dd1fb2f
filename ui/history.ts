// The reading history kept in history.jsonl: one {at, id, left} object per line.
import { isLive, type LimitGroup } from "./quota/model";
import type { HistoryPoint } from "./types";

export const HISTORY_DAY_MS = 86_400_000;
export const HISTORY_KEEP_MS = 90 * HISTORY_DAY_MS;
export const FUTURE_MS = 300_000;

export function pointLine(p: HistoryPoint): string {
  return JSON.stringify({ at: p.at, id: p.id, left: p.left });
}

export function historyText(points: readonly HistoryPoint[]): string {
  return points.length ? points.map(pointLine).join("\n") + "\n" : "";
}

function asPoint(v: unknown): HistoryPoint | null {
  if (!v || typeof v !== "object") return null;
  const p = v as Record<string, unknown>;
  if (typeof p.at !== "number" || typeof p.id !== "string" || typeof p.left !== "number") return null;
  return { at: p.at, id: p.id, left: p.left };
}

// Parses the file; `rewrite` is the text to store back when the load dropped anything.
export function loadHistory(text: string, now: number): { points: HistoryPoint[]; rewrite: string | null } {
  const points: HistoryPoint[] = [];
  for (const line of text.split("\n")) {
    if (!line.trim()) continue;
    let p: HistoryPoint | null = null;
    try {
      p = asPoint(JSON.parse(line));
    } catch {
      continue;
    }
    if (!p || p.at < now - HISTORY_KEEP_MS || p.at > now + FUTURE_MS) continue;
    points.push(p);
  }
  const kept = points.map(pointLine).join("\n");
  return { points, rewrite: kept.length + 1 < text.length ? historyText(points) : null };
}

// Points later than the snapshot by more than FUTURE_MS; null when there are none.
export function dropFuture(points: readonly HistoryPoint[], at: number): HistoryPoint[] | null {
  const kept = points.filter((p) => p.at <= at + FUTURE_MS);
  return kept.length === points.length ? null : kept;
}

export function newPoints(groups: readonly LimitGroup[], at: number, isOld: (g: LimitGroup) => boolean): HistoryPoint[] {
  const out: HistoryPoint[] = [];
  for (const g of groups) {
    if (isOld(g)) continue;
    for (const c of g.cells) if (isLive(c)) out.push({ at, id: c.id, left: c.left });
  }
  return out;
}

// A sparkline's points in a 100 × 26 box, or null when there is too little to draw.
export function sparkline(points: readonly HistoryPoint[], id: string, since: number, used: boolean): string | null {
  const mine = points.filter((p) => p.id === id && p.at >= since).sort((a, b) => a.at - b.at);
  if (mine.length < 3) return null;
  const first = mine[0]!.at;
  const span = mine[mine.length - 1]!.at - first;
  if (span < 15 * 60_000) return null;
  return mine
    .map((p) => {
      const shown = used ? 100 - p.left : p.left;
      return `${(((p.at - first) / span) * 100).toFixed(1)},${(26 - (shown / 100) * 24).toFixed(1)}`;
    })
    .join(" ");
}
