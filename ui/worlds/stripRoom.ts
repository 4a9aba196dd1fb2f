// The strip's own bird room: the stage picture above a stacked meter, as wide as the meter, with
// the birds' layer ending on the stage's perch line. It picks and checks the pack as the
// popover's world host does. Styles go through the CSSOM: the strip's policy refuses attributes.
import { ROOM_MIN_W } from "../stripMeter";
import { loadWorldPack, packNamed, PACK_KEY, STAGE_KEY } from "./host";
import type { Edge } from "./native";
import { stagesOf, type WorldPack } from "./pack";
import { WORLD, perchRowOf, type WorldDef } from "./world";

// Narrower than this, the room has no perch line to offer.
const MIN_EDGE_W = 40;
// A new width closer than this to the laid one changes nothing.
const WIDTH_STEP = 0.5;

/** The stage scenery as the room drives it. */
export interface RoomScene {
  mountBack(): void;
  show(wanted: string | null): { id: string } | null;
  mountFront(): void;
  destroy(): void;
}

export interface StripRoomEnv {
  storage: { get(k: string): string | null };
  loadJson(path: string): Promise<unknown>;
  warn(...args: unknown[]): void;
  createElement(tag: string): HTMLElement;
  makeScene(host: HTMLElement, pack: WorldPack, base: string): RoomScene;
  // Calls back with the key of each change another page makes to the local storage.
  watchStorage(on: (key: string | null) => void): () => void;
}

export interface RoomSize {
  width: number;
  height: number;
  birds: number;
}

/** The room's size for a meter width: at least the stacked minimum, the stage's shape. */
export function roomSize(meterWidth: number, stage: { width: number; height: number }, perchRow: number): RoomSize {
  const width = Math.max(ROOM_MIN_W, meterWidth);
  const height = Math.round(width / (stage.width / stage.height));
  return { width, height, birds: Math.round(perchRow * height) };
}

/** The perch line of a picture laid out at `box`; none while it is too narrow or has no height. */
export function roomEdge(box: { left: number; top: number; width: number; height: number }, perchRow: number, birdShare: number): Edge | null {
  if (!(box.width >= MIN_EDGE_W) || !(box.height > 0)) return null;
  return { left: box.left, top: box.top + perchRow * box.height, width: box.width, scale: (birdShare * box.height) / box.width };
}

export class WorldStripRoom {
  readonly picture: HTMLElement;
  readonly birds: HTMLElement;
  private readonly scene: RoomScene;
  private readonly unwatch: () => void;
  private laidWidth: number;
  private size: RoomSize = { width: 0, height: 0, birds: 0 };
  private shown: string | null = null;

  constructor(private readonly pack: WorldPack, base: string, width: number, private readonly env: StripRoomEnv, private readonly world: WorldDef) {
    this.picture = env.createElement("div");
    this.picture.id = "swroom";
    this.picture.className = "w-world";
    this.picture.setAttribute("aria-hidden", "true");
    this.picture.setAttribute("data-drag-region", "");
    const stage = env.createElement("div");
    stage.className = "w-stage";
    this.picture.append(stage);
    this.birds = env.createElement("div");
    this.birds.id = "swroom-cats";
    this.scene = env.makeScene(stage, pack, base);
    this.scene.mountBack();
    this.shown = this.scene.show(env.storage.get(STAGE_KEY))?.id ?? null;
    this.scene.mountFront();
    this.laidWidth = width;
    this.layout();
    this.unwatch = env.watchStorage((key) => {
      if (key !== STAGE_KEY) return;
      this.shown = this.scene.show(env.storage.get(STAGE_KEY))?.id ?? null;
      this.layout();
    });
  }

  private perchRow(): number {
    return perchRowOf(this.world, this.shown);
  }

  private layout(): void {
    this.size = roomSize(this.laidWidth, this.pack.stage, this.perchRow());
    const { width, height, birds } = this.size;
    Object.assign(this.picture.style, { position: "relative", overflow: "hidden", width: `${width}px`, height: `${height}px` });
    Object.assign(this.birds.style, { position: "absolute", left: "0", top: "0", width: `${width}px`, height: `${birds}px` });
  }

  /** The room's height in px: the band's height while the room shows. */
  height(): number {
    return this.size.height;
  }

  stage(): string | null {
    return this.shown;
  }

  setWidth(width: number): void {
    if (!(width > MIN_EDGE_W) || Math.abs(width - this.laidWidth) < WIDTH_STEP) return;
    this.laidWidth = width;
    this.layout();
  }

  edgeOf(): Edge | null {
    const r = this.picture.getBoundingClientRect();
    return roomEdge(r, this.perchRow(), this.world.nativeWorld?.birdShare ?? 0);
  }

  /** Takes the picture and the birds' layer out of the page; they can be put back. */
  detach(): void {
    this.picture.remove();
    this.birds.remove();
  }

  destroy(): void {
    this.unwatch();
    this.scene.destroy();
    this.detach();
  }
}

/** The room band for a meter of `width`, or null when its pack cannot be had or has no stage. */
export async function createWorldStripRoom(width: number, env: StripRoomEnv, world: WorldDef = WORLD): Promise<WorldStripRoom | null> {
  const id = packNamed(world, env.storage.get(PACK_KEY));
  if (!id) return null;
  const pack = await loadWorldPack(id, (path) => env.loadJson(path), (...args) => env.warn(...args));
  if (!pack || stagesOf(pack).length === 0) return null;
  return new WorldStripRoom(pack, `worlds/${id}/`, width, env, world);
}
