import type { WorldFacts } from "./native";

// The world definitions. The program runs the bird world; the second row belongs to a world whose
// packs are not part of this program and is never selected.

export interface NativeWorld {
  actors: { a: string; b: string };
  greet: string;
  naps: boolean;
  // While nobody is at the computer the birds alternate bouts of these lengths (ms).
  awayBouts: { sleep: [number, number]; wake: [number, number] };
  pairScenes: string[];
  // The perch line as a share of the stage's height, per stage id.
  perchRow: Record<string, number>;
  birdShare: number;
  // Present: the clips' own sounds are on.
  sounds?: string;
}

export interface WorldDef {
  id: string;
  packs: string[];
  benchPacks: string[];
  native: boolean;
  nativeWorld?: NativeWorld;
  looks: string[];
}

export const WORLDS: Readonly<Record<string, WorldDef>> = {
  velutarn: {
    id: "velutarn",
    packs: ["velutarn-maailm"],
    benchPacks: [],
    native: true,
    nativeWorld: {
      actors: { a: "isane", b: "emane" },
      greet: "emane",
      naps: true,
      awayBouts: { sleep: [120_000, 240_000], wake: [240_000, 480_000] },
      pairScenes: [],
      perchRow: { loodus: 0.55, talveaed: 0.5592 },
      birdShare: 0.41121,
      sounds: "worlds-sounds/",
    },
    looks: ["classic"],
  },
  kassid: { id: "kassid", packs: [], benchPacks: [], native: true, looks: ["classic"] },
};

export const WORLD: WorldDef = WORLDS.velutarn!;
export const BENCH_KEY = "world.bench";

// The packs a user may pick: the world's own, and its test packs when "world.bench" is "1".
export function packsOffered(world: WorldDef, bench: string | null): string[] {
  return bench === "1" ? [...world.packs, ...world.benchPacks] : [...world.packs];
}

export function defaultPack(world: WorldDef): string | null {
  return world.packs[0] ?? null;
}

const DEFAULT_PERCH = 0.55;

/** What the bird bridge needs to know of a world. */
export function bridgeFacts(world: WorldDef = WORLD): WorldFacts {
  const w = world.nativeWorld!;
  return { actors: w.actors, greetingActor: w.greet, hasSounds: !!w.sounds, awayBouts: w.naps ? w.awayBouts : null };
}

/** The perch line of a stage as a share of its height: its own value, else the first, else 0.55. */
export function perchRowOf(world: WorldDef, stage: string | null): number {
  const rows = world.nativeWorld?.perchRow ?? {};
  return (stage !== null ? rows[stage] : undefined) ?? Object.values(rows)[0] ?? DEFAULT_PERCH;
}
