// The bird catalogue: what the director may start when a pack-based bird world runs.
import type { Mood } from "../engine";
import type { Actor, Behaviour, Catalogue, Tier } from "./types";

function both(name: string, tier: Tier, moods?: Mood[], extra: Partial<Behaviour> = {}): Behaviour[] {
  return (["a", "b"] as Actor[]).map((actor) => one(`p-${name}-${actor}`, tier, [actor], 8, moods, extra));
}

function one(id: string, tier: Tier, actors: Actor[], seconds: number, moods?: Mood[], extra: Partial<Behaviour> = {}): Behaviour {
  return { id, tier, actors, seconds, ...(moods ? { moods } : {}), ...extra };
}

export const VELUTARN_CATALOGUE: Catalogue = {
  behaviours: [
    ...both("elab", "small"),
    ...both("loeb", "act", ["low", "critical"], { weight: 2 }),
    ...both("haigutab", "act", ["ready", "normal", "low"]),
    ...both("tukub", "act", ["empty", "stale", "unknown"], { asleep: "also" }),
    one("p-kaib-a", "act", ["a"], 15, ["ready", "normal", "waiting"]),
    ...both("rahul", "act", ["ready"], { weight: 2 }),
    ...both("kuulatab", "act", ["stale", "error", "unknown"], { weight: 2 }),
    ...both("valvab", "act", ["critical"], { weight: 2 }),
    one("pair-haigutus", "rare", ["a", "b"], 10, ["ready", "normal"]),
    ...both("saputab", "rare", ["ready", "normal", "low"]),
    ...both("tants", "rare", ["ready"]),
  ],
  greeting: "pair-raputavad",
  soloGreeting: "p-taastus-{actor}",
  settingsOpened: "p-elevil-b",
  ladders: {
    clickAwake: { windowMs: 60_000, steps: ["p-sugamine-{actor}", "p-tukub-{actor}", "p-haigutab-{actor}"] },
    clickAsleep: { windowMs: 300_000, steps: ["p-haigutab-{actor}", "p-sugamine-{actor}", "p-elab-{actor}"] },
    dart: { windowMs: 180_000, steps: ["p-elab-{actor}"] },
    hover: { windowMs: 60_000, steps: ["p-vaatab-{actor}", "p-elab-{actor}"] },
  },
};
