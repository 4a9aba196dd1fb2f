// The popover's bird world: loads the pack, starts the birds through the bridge, shows the stage,
// turns each quota state into moods and shares them with the strip. A run counter makes a start
// that a stop or a newer start overtook give up.
import type { QuotaState } from "../quota/model";
import { packFaults, isWorld, stagesOf, type WorldPack } from "./pack";
import { MoodSender, emptyMemory, meterMoods, readingsOf, type AdapterMemory, type MeterMoods } from "./quotaAdapter";
import { SOUND_KEY } from "./native";
import { defaultPack, WORLD, type WorldDef } from "./world";
import type { QuotaReading } from "./engine";

export const PACK_KEY = "world.pack";
export const PACK_BEFORE_KEY = "world.pack.before";
export const STAGE_KEY = "world.stage";
export const OFF = "off";

/** What the host draws into: the page element with id "world". */
export interface WorldView {
  exists(): boolean;
  // Shows the pack's stage (or the first), marks the room with the perch row; answers the stage id.
  show(pack: WorldPack, base: string, stage: string | null): string | null;
  showStage(stage: string): string | null;
  clear(): void;
  height(): number;
}

/** The bridge as the host drives it. */
export interface HostBridge {
  useRoom(): void;
  start(moods: () => MeterMoods): Promise<boolean>;
  stop(): Promise<void>;
  setSound(on: boolean): void;
}

export interface HostEnv {
  storage: { get(k: string): string | null; set(k: string, v: string): void; remove(k: string): void };
  loadJson(path: string): Promise<unknown>;
  emit(event: string, payload: unknown): void;
  now(): number;
  warn(...args: unknown[]): void;
}

/** The pack the stored id names when it is one of the world's packs, else the world's first. */
export function packNamed(world: WorldDef, stored: string | null): string | null {
  return stored !== null && world.packs.includes(stored) ? stored : defaultPack(world);
}

/** A pack's manifest, checked: null when it cannot be read or the checks refuse it (with a warning). */
export async function loadWorldPack(id: string, loadJson: (path: string) => Promise<unknown>, warn: (...args: unknown[]) => void): Promise<WorldPack | null> {
  let manifest: unknown;
  try {
    manifest = await loadJson(`worlds/${id}/manifest.json`);
  } catch {
    return null;
  }
  const faults = packFaults(manifest);
  if (faults.length) {
    warn(`world pack refused: ${faults.join("; ")}`);
    return null;
  }
  const pack = manifest as WorldPack;
  if (!isWorld(pack)) {
    warn("world pack refused: not a world pack");
    return null;
  }
  return pack;
}

export class WorldHost {
  private pack: WorldPack | null = null;
  private run = 0;
  private memory: AdapterMemory = emptyMemory();
  private readings: QuotaReading[] = [];
  private moods: MeterMoods = { a: "unknown", b: "unknown", w: "unknown" };
  private sender: MoodSender;
  private refit: () => void = () => {};
  mainShown = false;

  constructor(private readonly view: WorldView, private readonly bridge: HostBridge, private readonly env: HostEnv, private readonly world: WorldDef = WORLD) {
    this.sender = new MoodSender((m) => env.emit("world-moods", m), env.now);
  }

  init(refit: () => void): Promise<void> {
    this.refit = refit;
    return this.start();
  }

  private packId(): string | null {
    const stored = this.env.storage.get(PACK_KEY);
    if (stored === OFF) return null;
    const id = packNamed(this.world, stored);
    if (stored !== null && id !== stored) this.env.storage.remove(PACK_KEY);
    return id;
  }

  async start(): Promise<void> {
    if (!this.view.exists() || this.pack) return;
    const id = this.packId();
    if (!id) return;
    const run = ++this.run;
    const pack = await loadWorldPack(id, (path) => this.env.loadJson(path), (...args) => this.env.warn(...args));
    if (run !== this.run || !pack) return;
    this.bridge.useRoom();
    const started = await this.bridge.start(() => ({ ...this.moods }));
    if (run !== this.run) {
      if (started) await this.bridge.stop();
      return;
    }
    if (!started) return;
    this.pack = pack;
    this.view.show(pack, `worlds/${id}/`, this.env.storage.get(STAGE_KEY));
    this.sender.offer(this.moods);
    this.refit();
  }

  async stop(): Promise<void> {
    this.run++;
    await this.bridge.stop();
    this.view.clear();
    this.pack = null;
    this.refit();
  }

  sync(mainShown: boolean, state: QuotaState | null | undefined, nameOf: (id: string, name: string) => string): void {
    this.mainShown = mainShown;
    const { readings, memory } = readingsOf(state, nameOf, this.memory);
    this.readings = readings;
    this.memory = memory;
    this.moods = meterMoods(readings, this.moods);
    this.sender.offer(this.moods);
  }

  height(): number {
    return this.pack ? this.view.height() : 0;
  }

  currentMoods(): MeterMoods {
    return { ...this.moods };
  }

  lastReadings(): QuotaReading[] {
    return this.readings;
  }

  enabled(): boolean {
    return this.env.storage.get(PACK_KEY) !== OFF;
  }

  async setEnabled(on: boolean): Promise<void> {
    const { storage } = this.env;
    if (!on) {
      const current = storage.get(PACK_KEY) ?? defaultPack(this.world);
      if (current && this.world.packs.includes(current)) storage.set(PACK_BEFORE_KEY, current);
      storage.set(PACK_KEY, OFF);
      await this.stop();
      return;
    }
    const before = storage.get(PACK_BEFORE_KEY);
    storage.set(PACK_KEY, before && this.world.packs.includes(before) ? before : (defaultPack(this.world) ?? OFF));
    await this.start();
  }

  soundEnabled(): boolean {
    return this.env.storage.get(SOUND_KEY) === "1";
  }

  setSoundEnabled(on: boolean): void {
    this.env.storage.set(SOUND_KEY, on ? "1" : "0");
    this.bridge.setSound(on);
  }

  stages(): string[] {
    return this.pack ? stagesOf(this.pack).map((s) => s.id) : [];
  }

  stage(): string | null {
    return this.env.storage.get(STAGE_KEY);
  }

  setStage(id: string): boolean {
    if (!this.stages().includes(id)) return false;
    this.env.storage.set(STAGE_KEY, id);
    this.view.showStage(id);
    return true;
  }
}
