// One bird's clip sets: its clips grouped by pose and role, as the planner chooses from them.
import type { MeasureTables } from "./load";
import { turns, type Clip, type Pose, type Sheet } from "./sheet";
import { birdList, fold, type WorldTables } from "./worldTables";

const IDLE_MEMORY_MAX = 6;

export interface Doze {
  into: Clip;
  loop: Clip;
  out: Clip;
}

export interface CurlRoute {
  sitCurl: Clip;
  curlSleep: Clip;
  curlSit: Clip;
}

// A name kept in front of a recent list cut to `keep` entries; a keep below 1 keeps nothing.
export function remember(list: readonly string[], name: string, keep: number): string[] {
  return [name, ...list].slice(0, Math.max(0, keep));
}

export class CatClips {
  readonly byName: Record<string, Clip>;
  readonly sitDown: Clip | null;
  readonly sitUp: Clip | null;
  readonly restRef: Clip | null;
  readonly looks: Clip[];
  readonly sitIdles: Clip[];
  readonly sitBreaths: Clip[];
  readonly standActionSeqs: Clip[][];
  readonly walk: Clip | null;
  readonly walkTurn: Clip | null;
  readonly frontLook: Clip | null;
  readonly sleepIn: Clip | null;
  readonly sleepLoop: Clip | null;
  readonly wake: Clip | null;
  readonly curlRoute: CurlRoute | null;
  readonly doze: Doze | null;
  // How many recent actions and breathing loops a brain keeps to avoid repeating them.
  readonly idleMemory: number;
  readonly loopMemory: number;

  constructor(readonly bird: string, readonly sheet: Sheet, readonly tables: WorldTables, readonly measureTables: MeasureTables) {
    this.byName = sheet.clips;
    const clip = (name: string) => this.clip(name);
    this.sitDown = this.first(["sitDown", "istub"], "stand", "sit");
    this.sitUp = this.first(["sitUp", "tõuseb", "touseb"], "sit", "stand");
    const sidesteps = new Set(birdList(tables.sidestep, bird));
    const breaths = new Set(birdList(tables.breaths, bird));
    const excluded = new Set(birdList(tables.excluded, bird));
    const dozeNames = new Set(tables.dozeNames);
    const sitSit = this.between("sit", "sit");
    const restFromTables = tables.isSet ? birdList(tables.restClips, bird).map(clip).find((c) => c?.endsIn === "sit") ?? null : null;
    this.restRef = this.sitDown ?? restFromTables ?? sitSit.find((c) => !sidesteps.has(c.name)) ?? null;
    const prefixes = tables.lookPrefixes.map(fold);
    this.looks = sitSit.filter((c) => prefixes.some((p) => fold(c.name).startsWith(p)));
    const looks = new Set(this.looks);
    this.sitIdles = sitSit.filter((c) => !looks.has(c) && !c.loop && !excluded.has(c.name) && !dozeNames.has(c.name) && !breaths.has(c.name) && !sidesteps.has(c.name));
    this.sitBreaths = sitSit.filter((c) => (c.loop || breaths.has(c.name)) && !dozeNames.has(c.name));
    this.standActionSeqs = [];
    if (this.sitUp && this.sitDown) {
      for (const name of birdList(tables.standActions, bird)) {
        const c = clip(name);
        if (c && c.startsIn === "stand" && c.endsIn === "stand" && !c.loop && !excluded.has(name)) this.standActionSeqs.push([this.sitUp, c, this.sitDown]);
      }
    }
    this.walk = clip("walk");
    const turnOk = (c: Clip | null): c is Clip => !!c && this.poses(c, "stand", "stand") && !c.loop && turns(c) && this.measured(c.name);
    this.walkTurn = [clip("turnAround"), clip("turn")].find(turnOk) ?? null;
    const look = clip("standLook");
    this.frontLook = look && this.poses(look, "stand", "stand") && !look.loop && this.measured(look.name) ? look : null;
    this.sleepIn = this.between("stand", "lie")[0] ?? null;
    this.sleepLoop = this.between("lie", "lie").find((c) => c.loop) ?? null;
    this.wake = this.between("lie", "stand")[0] ?? null;
    const sitCurl = clip("sitCurl");
    const curlSleep = clip("curlSleep");
    const curlSit = clip("curlSit");
    this.curlRoute =
      sitCurl && curlSleep && curlSit && this.poses(sitCurl, "sit", "curl") && curlSleep.loop && this.poses(curlSit, "curl", "sit") && [sitCurl, curlSleep, curlSit].every((c) => this.measured(c.name))
        ? { sitCurl, curlSleep, curlSit }
        : null;
    const [into, loop, out] = tables.dozeNames.map(clip);
    this.doze = into && loop && out && loop.loop && [into, loop, out].every((c) => this.measured(c.name)) ? { into, loop, out } : null;
    const actions = new Set([...this.sitIdles.map((c) => c.name), ...this.standActionSeqs.map((s) => s[1]!.name)]);
    // Clamped at 0: with one action or breath (or none) nothing is remembered, rather than a
    // negative cut that would keep the wrong entries.
    this.idleMemory = Math.max(0, Math.min(IDLE_MEMORY_MAX, actions.size - 1));
    this.loopMemory = Math.max(0, this.sitBreaths.length - 1);
  }

  measured(name: string): boolean {
    return Object.hasOwn(this.measureTables, name);
  }

  clip(name: string): Clip | null {
    return Object.hasOwn(this.byName, name) ? this.byName[name]! : null;
  }

  private poses(c: Clip, a: Pose, b: Pose): boolean {
    return c.startsIn === a && c.endsIn === b;
  }

  // The clips from pose a to pose b, by name; a "-60" duplicate never counts.
  between(a: Pose, b: Pose): Clip[] {
    return Object.values(this.byName)
      .filter((c) => this.poses(c, a, b) && !c.name.endsWith("-60"))
      .sort((x, y) => (x.name < y.name ? -1 : x.name > y.name ? 1 : 0));
  }

  first(names: readonly string[], a: Pose, b: Pose): Clip | null {
    for (const name of names) {
      const c = this.clip(name);
      if (c && this.poses(c, a, b)) return c;
    }
    return this.between(a, b)[0] ?? null;
  }

  isStandAction(name: string): boolean {
    return this.standActionSeqs.some((s) => s[1]!.name === name);
  }

  // A hand-over from sitting up into a stand action, or from one into sitting down.
  restJunction(a: Clip | null, b: Clip): boolean {
    if (!a) return false;
    return (a === this.sitUp && this.isStandAction(b.name)) || (this.isStandAction(a.name) && b === this.sitDown);
  }

  // The clips that play a named action from sitting; none when it is no action.
  actionSeq(name: string): Clip[] | null {
    const c = this.clip(name);
    if (!c || c.loop || birdList(this.tables.excluded, this.bird).includes(name)) return null;
    if (this.poses(c, "sit", "sit")) return [c];
    if (this.poses(c, "stand", "stand") && (this.isStandAction(name) || name === "slipOverEdge") && this.sitUp && this.sitDown) return [this.sitUp, c, this.sitDown];
    return null;
  }

  // A walk a plan may use: only as a measured loop.
  walkLoop(): Clip | null {
    return this.walk && this.walk.loop && this.measured(this.walk.name) ? this.walk : null;
  }

  sleepPath(from: "sit" | "stand"): Clip[] | null {
    const tail = this.sleepLoop ? [this.sleepLoop] : [];
    if (from === "sit") {
      if (this.curlRoute) return [this.curlRoute.sitCurl, this.curlRoute.curlSleep];
      return this.sitUp && this.sleepIn ? [this.sitUp, this.sleepIn, ...tail] : null;
    }
    return this.sleepIn ? [this.sleepIn, ...tail] : null;
  }

  isDoze(name: string): boolean {
    return this.tables.dozeNames.includes(name);
  }
}
