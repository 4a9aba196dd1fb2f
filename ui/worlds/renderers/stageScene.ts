// The stage the birds live on: the backdrop, layers behind and in front of them, the lamp's light
// by the hour, and layers that now and then sway or lean in a gust. All styles go through the
// CSSOM, since the strip's policy refuses style attributes.
import { pickStage, stagesOf, type Layer, type Stage, type WorldPack } from "../pack";
import {
  LIGHT_EVERY_MS,
  RETRY_MS,
  drawGust,
  drawSway,
  gustAngle,
  gustLength,
  lampLevel,
  quietMs,
  swayAngle,
  swayLength,
  type Gust,
  type Sway,
} from "../stageMotion";

export interface SceneEnv {
  now(): number;
  localTime(): Date;
  random(): number;
  frame(run: () => void): void;
  after(ms: number, run: () => void): () => void;
  every(ms: number, run: () => void): () => void;
  pageVisible(): boolean;
  reducedMotion(): boolean;
  // Calls back on a change of the reduced-motion preference or of the page's visibility.
  watch(on: { motion(): void; visible(): void }): () => void;
}

interface Mover {
  layer: Layer;
  box: HTMLElement;
  kind: "sway" | "gust";
  running: { sway?: Sway; gust?: Gust; from: number } | null;
  timer: (() => void) | null;
  episodes: number;
  angle: number;
}

const pct = (n: number) => `${(n * 100).toFixed(4)}%`;
const GLOW = "radial-gradient(closest-side,rgba(255,196,120,.42),rgba(255,180,100,.16) 48%,transparent)";

export class StageScene {
  private backdrop: HTMLImageElement;
  private back: HTMLElement;
  private front: HTMLElement;
  private movers: Mover[] = [];
  private lit: HTMLElement[] = [];
  private stage: Stage | null = null;
  private lightTimer: (() => void) | null = null;
  private looping = false;
  private light = 0;
  private unwatch: () => void;
  private readonly stages: Stage[];
  private readonly size: { width: number; height: number };

  constructor(private readonly host: HTMLElement, private readonly pack: WorldPack, private readonly base: string, private readonly env: SceneEnv) {
    const doc = host.ownerDocument;
    this.stages = stagesOf(pack);
    this.size = pack.stage;
    this.backdrop = doc.createElement("img");
    this.backdrop.className = "w-backdrop";
    this.backdrop.alt = "";
    this.backdrop.decoding = "sync";
    this.backdrop.draggable = false;
    this.back = doc.createElement("div");
    this.back.className = "w-scene w-scene-back";
    this.front = doc.createElement("div");
    this.front.className = "w-scene w-scene-front";
    this.unwatch = env.watch({ motion: () => this.motionChanged(), visible: () => this.becameVisible() });
  }

  mountBack(): void {
    if (this.stages.length) this.host.append(this.backdrop, this.back);
  }

  mountFront(): void {
    if (this.stages.length) this.host.append(this.front);
  }

  current(): Stage | null {
    return this.stage;
  }

  show(wanted: string | null | undefined): Stage | null {
    const stage = pickStage(this.pack, wanted);
    if (stage === this.stage && stage) return stage;
    this.clear();
    this.stage = stage;
    if (!stage) {
      this.backdrop.removeAttribute("src");
      this.backdrop.hidden = true;
      return null;
    }
    this.backdrop.hidden = false;
    this.backdrop.src = this.base + stage.backdrop;
    for (const layer of stage.layers ?? []) this.addLayer(layer);
    if (this.lit.length) {
      this.readLight(false);
      this.lightTimer = this.env.every(LIGHT_EVERY_MS, () => this.readLight(true));
    }
    return stage;
  }

  begin(which: string): boolean {
    const m = this.movers.find((x) => x.layer.id === which);
    if (!m || m.running || this.env.reducedMotion()) return false;
    m.timer?.();
    m.timer = null;
    const from = this.env.now();
    m.running = m.kind === "sway" ? { sway: drawSway(this.env.random), from } : { gust: drawGust(this.env.random), from };
    m.episodes++;
    if (!this.looping) {
      this.looping = true;
      this.env.frame(() => this.tick());
    }
    return true;
  }

  refreshLight(): void {
    if (this.lit.length) this.readLight(true);
  }

  stats(): Record<string, unknown> {
    return {
      stage: this.stage?.id ?? null,
      layers: (this.stage?.layers ?? []).map((l) => l.id),
      moving: this.movers.filter((m) => m.running).map((m) => m.layer.id),
      episodes: Object.fromEntries(this.movers.map((m) => [m.layer.id, m.episodes])),
      light: this.light,
      reducedMotion: this.env.reducedMotion(),
      angles: Object.fromEntries(this.movers.map((m) => [m.layer.id, m.angle])),
    };
  }

  destroy(): void {
    this.clear();
    this.unwatch();
    this.backdrop.remove();
    this.back.remove();
    this.front.remove();
  }

  private clear(): void {
    for (const m of this.movers) m.timer?.();
    this.movers = [];
    this.lightTimer?.();
    this.lightTimer = null;
    this.lit = [];
    this.back.replaceChildren();
    this.front.replaceChildren();
    this.stage = null;
  }

  private addLayer(layer: Layer): void {
    const doc = this.host.ownerDocument;
    const [x, y, w, h] = layer.box;
    const box = doc.createElement("div");
    box.className = `w-sl w-sl-${layer.id}`;
    box.dataset.layer = layer.id;
    Object.assign(box.style, { position: "absolute", left: pct(x), top: pct(y), width: pct(w), height: pct(h) });
    if (layer.pivot) box.style.transformOrigin = `${pct((layer.pivot[0] - x) / w)} ${pct((layer.pivot[1] - y) / h)}`;
    const pic = (cls: string, file: string) => {
      const img = doc.createElement("img");
      img.className = cls;
      img.alt = "";
      img.draggable = false;
      img.src = this.base + file;
      return img;
    };
    box.append(pic("w-sl-pic", layer.file));
    if (layer.lit) {
      const lit = pic("w-sl-pic w-sl-lit w-sl-light", layer.lit);
      lit.style.opacity = "0";
      box.append(lit);
      this.lit.push(lit);
    }
    if (layer.glow) {
      const [gx, gy, r] = layer.glow;
      const stage = this.stageBox();
      const ry = (r * stage.width) / stage.height;
      const glow = doc.createElement("div");
      glow.className = "w-sl-glow w-sl-light";
      Object.assign(glow.style, {
        position: "absolute",
        left: pct((gx - r - x) / w),
        top: pct((gy - ry - y) / h),
        width: pct((2 * r) / w),
        height: pct((2 * ry) / h),
        background: GLOW,
        opacity: "0",
        pointerEvents: "none",
      });
      box.append(glow);
      this.lit.push(glow);
    }
    (layer.front ? this.front : this.back).append(box);
    if (layer.motion) {
      box.style.willChange = "transform";
      const m: Mover = { layer, box, kind: layer.motion, running: null, timer: null, episodes: 0, angle: 0 };
      this.movers.push(m);
      this.rest(m);
      this.schedule(m, quietMs(m.kind, this.env.random));
    }
  }

  private stageBox(): { width: number; height: number } {
    return this.size;
  }

  private readLight(fade: boolean): void {
    this.light = Number(lampLevel(this.env.localTime()).toFixed(4));
    for (const el of this.lit) {
      el.style.transition = fade ? `opacity ${LIGHT_EVERY_MS}ms linear` : "none";
      el.style.opacity = String(this.light);
    }
  }

  private schedule(m: Mover, ms: number): void {
    m.timer?.();
    m.timer = null;
    if (this.env.reducedMotion()) return;
    m.timer = this.env.after(ms, () => {
      m.timer = null;
      if (m.running || this.env.reducedMotion()) return;
      if (!this.env.pageVisible() || !this.host.isConnected) return this.schedule(m, RETRY_MS);
      this.begin(m.layer.id);
    });
  }

  private rest(m: Mover): void {
    m.running = null;
    m.angle = 0;
    m.box.style.transform = m.kind === "sway" ? "rotate(0deg)" : "skewX(0deg)";
  }

  private tick(): void {
    const t = this.env.now();
    let moving = false;
    for (const m of this.movers) {
      const run = m.running;
      if (!run) continue;
      const dt = t - run.from;
      const ended = run.sway ? dt >= swayLength(run.sway) : dt >= gustLength(run.gust!);
      if (ended) {
        this.rest(m);
        this.schedule(m, quietMs(m.kind, this.env.random));
        continue;
      }
      moving = true;
      m.angle = Number((run.sway ? swayAngle(run.sway, dt) : gustAngle(run.gust!, dt)).toFixed(4));
      m.box.style.transform = run.sway ? `rotate(${m.angle}deg)` : `skewX(${m.angle}deg)`;
    }
    this.looping = moving;
    if (moving) this.env.frame(() => this.tick());
  }

  private motionChanged(): void {
    if (this.env.reducedMotion()) {
      for (const m of this.movers) {
        m.timer?.();
        m.timer = null;
        this.rest(m);
      }
    } else for (const m of this.movers) this.schedule(m, quietMs(m.kind, this.env.random));
  }

  private becameVisible(): void {
    if (!this.env.pageVisible()) return;
    for (const m of this.movers) if (!m.running) this.schedule(m, RETRY_MS / 4);
  }
}

/** The scenery's services in a page. */
export function pageSceneEnv(): SceneEnv {
  const motion = window.matchMedia?.("(prefers-reduced-motion: reduce)");
  return {
    now: () => performance.now(),
    localTime: () => new Date(),
    random: Math.random,
    frame: (run) => void requestAnimationFrame(run),
    after: (ms, run) => {
      const id = setTimeout(run, ms);
      return () => clearTimeout(id);
    },
    every: (ms, run) => {
      const id = setInterval(run, ms);
      return () => clearInterval(id);
    },
    pageVisible: () => document.visibilityState === "visible",
    reducedMotion: () => !!motion?.matches,
    watch: (on) => {
      const m = () => on.motion();
      const v = () => on.visible();
      motion?.addEventListener?.("change", m);
      document.addEventListener("visibilitychange", v);
      return () => {
        motion?.removeEventListener?.("change", m);
        document.removeEventListener("visibilitychange", v);
      };
    },
  };
}
