// Junctions and routes in a world: which cuts are allowed, which clips can always get back to
// rest, and the way home. The cats' tables allow every junction.
import type { Facing } from "./geometry";
import type { Clip } from "./sheet";
import type { CatClips } from "./sets";
import { birdList } from "./worldTables";

export function joinOK(set: CatClips, a: Clip | null, b: Clip): boolean {
  if (!a || !set.tables.isSet) return true;
  if ((set.tables.badJoins[a.name] ?? []).includes(b.name)) return false;
  if (a.name === b.name && Object.hasOwn(set.tables.selfJoins[set.bird] ?? {}, a.name)) return true;
  return Object.hasOwn(a.joins, b.name) && !a.joinFail.includes(b.name);
}

export function homeClips(set: CatClips): Set<string> {
  const home = new Set(birdList(set.tables.breaths, set.bird).filter((n) => set.clip(n)));
  if (set.restRef) home.add(set.restRef.name);
  return home;
}

// The clips from which an allowed junction leads, step by step, to a home clip.
export function safeSet(set: CatClips): Set<string> {
  const safe = homeClips(set);
  const sitSit = set.between("sit", "sit");
  for (let grown = true; grown; ) {
    grown = false;
    for (const c of sitSit) {
      if (safe.has(c.name)) continue;
      if ([...safe].some((name) => joinOK(set, c, set.clip(name)!))) {
        safe.add(c.name);
        grown = true;
      }
    }
  }
  return safe;
}

export function isSafe(set: CatClips, clip: Clip): boolean {
  return !set.tables.isSet || safeSet(set).has(clip.name);
}

// The first hop of the shortest allowed route to a home clip (searched in name order); none at
// home or when no route exists.
export function routeHome(set: CatClips, current: Clip): Clip | null {
  const home = homeClips(set);
  if (home.has(current.name)) return null;
  const sitSit = set.between("sit", "sit");
  const firstHop = new Map<string, Clip>();
  const seen = new Set([current.name]);
  let frontier: Clip[] = [current];
  while (frontier.length) {
    const next: Clip[] = [];
    for (const from of frontier) {
      for (const to of sitSit) {
        if (seen.has(to.name) || !joinOK(set, from, to)) continue;
        const hop = from === current ? to : firstHop.get(from.name)!;
        if (home.has(to.name)) return hop;
        seen.add(to.name);
        firstHop.set(to.name, hop);
        next.push(to);
      }
    }
    frontier = next;
  }
  return null;
}

export function sidesteps(set: CatClips): Clip[] {
  return birdList(set.tables.sidestep, set.bird)
    .map((n) => set.clip(n))
    .filter((c): c is Clip => c !== null && c.startsIn === "sit" && c.endsIn === "sit" && !c.loop);
}

// Which way a sidestep moves a bird facing f: +1, −1, or 0 for less than a pixel.
export function stepDirection(clip: Clip, facing: Facing): -1 | 0 | 1 {
  const travel = clip.travelPx;
  const body = travel && travel.length ? travel[Math.max(0, travel.length - 2)]! : clip.travelNetPx ?? 0;
  const d = facing * (clip.root.total + body);
  return Math.abs(d) < 1 ? 0 : (Math.sign(d) as -1 | 1);
}
