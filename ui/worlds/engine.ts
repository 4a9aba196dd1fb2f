// The mood band rule of the bird world: a band drops at once and climbs only past a margin, so a
// number hovering on a threshold does not make the birds flicker between moods.

export type Band = "empty" | "critical" | "low" | "normal" | "ready";
export type Mood = Band | "waiting" | "stale" | "error" | "unknown";

export interface QuotaReading {
  schemaVersion: 1;
  providerId: string;
  bucketId: string;
  windowId: string;
  label: string;
  remainingPercent: number | null;
  observedAt: number;
  resetsAt: number | null;
  resetPassed: boolean;
  freshness: "fresh" | "stale" | "error";
}

export interface Dials {
  normal: number;
  low: number;
  critical: number;
  margin: number;
}

export const DEFAULT_DIALS: Readonly<Dials> = Object.freeze({ normal: 50, low: 20, critical: 5, margin: 3 });

const RANK: Record<Band, number> = { empty: 0, critical: 1, low: 2, normal: 3, ready: 4 };

export function plainBand(percent: number, dials: Dials = DEFAULT_DIALS): Band {
  if (percent <= 0) return "empty";
  if (percent <= dials.critical) return "critical";
  if (percent <= dials.low) return "low";
  if (percent <= dials.normal) return "normal";
  return "ready";
}

export function nextBand(previous: Band | null | undefined, percent: number, dials: Dials = DEFAULT_DIALS): Band {
  const now = plainBand(percent, dials);
  if (!previous || RANK[now] <= RANK[previous]) return now;
  const held = plainBand(percent - dials.margin, dials);
  if (RANK[held] > RANK[previous]) return held;
  // Leaving empty needs no margin: any number above 0 is at least critical.
  return previous === "empty" ? "critical" : previous;
}
