// The records a world's catalogue is made of: what the director chooses from, and the reaction
// ladders that answer repeated pointer input.
import type { Mood } from "../engine";

export type Tier = "small" | "act" | "rare" | "legend";
export type Actor = "a" | "b";
export const TIERS: readonly Tier[] = ["small", "act", "rare", "legend"];

export interface Behaviour {
  id: string;
  tier: Tier;
  actors: Actor[];
  seconds: number;
  moods?: Mood[];
  // [from, to) in local hours; from above to wraps past midnight.
  hours?: [number, number];
  // "also" plays awake and asleep, "only" only asleep; absent plays only awake.
  asleep?: "also" | "only";
  weight?: number;
}

export interface Ladder {
  windowMs: number;
  steps: string[];
}

export interface Catalogue {
  behaviours: Behaviour[];
  // Played after a confirmed reset of both birds' limits.
  greeting: string;
  // The greeting of one bird whose limit came back; "{actor}" stands for a or b.
  soloGreeting: string;
  settingsOpened: string;
  ladders: Record<string, Ladder>;
  sleepAfterMs?: number;
}
