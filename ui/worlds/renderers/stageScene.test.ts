import { describe, expect, it } from "vitest";
import { FakeNode } from "../../testdata/fakeNode";
import type { WorldPack } from "../pack";
import { RETRY_MS } from "../stageMotion";
import { StageScene, type SceneEnv } from "./stageScene";

// Just enough of an element for the scenery: it builds, styles and moves elements only.
class El extends FakeNode {
  className = "";
  dataset: Record<string, string> = {};
  style: Record<string, string> = {};
  hidden = false;
  src = "";
  alt = "";
  decoding = "";
  draggable = true;
  connected = false;
  constructor(readonly tag: string) {
    super();
  }
  get ownerDocument() {
    return { createElement: (tag: string) => new El(tag) };
  }
  get isConnected(): boolean {
    return this.connected || !!this.parent?.isConnected;
  }
  replaceChildren() {
    for (const c of [...this.children]) c.remove();
  }
  removeAttribute(name: string) {
    if (name === "src") this.src = "";
  }
  find(cls: string): El[] {
    return [...(this.className.split(" ").includes(cls) ? [this] : []), ...this.children.flatMap((c) => c.find(cls))];
  }
}

const PACK = {
  schemaVersion: 2,
  stage: { width: 380, height: 214 },
  stages: [
    { id: "loodus", backdrop: "loodus.webp" },
    {
      id: "talveaed",
      backdrop: "talveaed.webp",
      layers: [
        { id: "lamp", file: "lamp.webp", lit: "lamp-lit.webp", box: [0.1, 0.2, 0.2, 0.4], pivot: [0.2, 0.2], glow: [0.2, 0.4, 0.1], motion: "sway" },
        { id: "fern", file: "fern.webp", box: [0.6, 0.5, 0.3, 0.5], pivot: [0.75, 1], motion: "gust" },
        { id: "perch-front", file: "perch.webp", box: [0, 0.8, 1, 0.2], front: true },
      ],
    },
  ],
} as unknown as WorldPack;

function world(opts: { hour?: number; reduced?: boolean; visible?: boolean } = {}) {
  let now = 0;
  let frames: (() => void)[] = [];
  const timers: { at: number; run: () => void; live: boolean }[] = [];
  const watchers: { motion(): void; visible(): void }[] = [];
  const state = { reduced: opts.reduced ?? false, visible: opts.visible ?? true };
  const env: SceneEnv = {
    now: () => now,
    localTime: () => new Date(2026, 11, 31, opts.hour ?? 12, 0),
    random: () => 0.5,
    frame: (run) => void frames.push(run),
    after: (ms, run) => {
      const t = { at: now + ms, run, live: true };
      timers.push(t);
      return () => (t.live = false);
    },
    every: () => () => {},
    pageVisible: () => state.visible,
    reducedMotion: () => state.reduced,
    watch: (on) => (watchers.push(on), () => {}),
  };
  const host = new El("div");
  host.connected = true;
  const scene = new StageScene(host as unknown as HTMLElement, PACK, "worlds/p/", env);
  scene.mountBack();
  scene.mountFront();
  return {
    scene,
    host,
    state,
    watchers,
    pending: () => timers.filter((t) => t.live).map((t) => t.at - now),
    // Runs the timers due by `ms` from now, then the frames in 16 ms steps.
    advance(ms: number) {
      const end = now + ms;
      while (now < end) {
        now = Math.min(end, now + 16);
        for (const t of timers) if (t.live && t.at <= now) {
          t.live = false;
          t.run();
        }
        const due = frames;
        frames = [];
        for (const f of due) f();
      }
    },
  };
}

describe("the stage scenery", () => {
  it("shows the first stage for an unknown id, and changes nothing when asked again", () => {
    const w = world();
    expect(w.scene.show("nope")?.id).toBe("loodus");
    const backdrop = w.host.find("w-backdrop")[0]!;
    expect(backdrop.src).toBe("worlds/p/loodus.webp");
    expect(w.scene.show("talveaed")?.id).toBe("talveaed");
    const boxes = w.host.find("w-sl");
    expect(w.scene.show("talveaed")?.id).toBe("talveaed");
    expect(w.host.find("w-sl")).toEqual(boxes);
    expect(w.scene.stats().layers).toEqual(["lamp", "fern", "perch-front"]);
  });

  it("puts front layers in front, places boxes, pivots and a round glow by the stage's fractions", () => {
    const w = world({ hour: 23 });
    w.scene.show("talveaed");
    const [back, front] = [w.host.find("w-scene-back")[0]!, w.host.find("w-scene-front")[0]!];
    expect(back.children.map((c) => c.dataset.layer)).toEqual(["lamp", "fern"]);
    expect(front.children.map((c) => c.dataset.layer)).toEqual(["perch-front"]);
    const lamp = back.children[0]!;
    expect(lamp.style).toMatchObject({ left: "10.0000%", top: "20.0000%", width: "20.0000%", height: "40.0000%", transformOrigin: "50.0000% 0.0000%" });
    const glow = lamp.find("w-sl-glow")[0]!;
    const ry = (0.1 * 380) / 214;
    expect(glow.style.width).toBe("100.0000%");
    expect(glow.style.height).toBe(`${((2 * ry) / 0.4 * 100).toFixed(4)}%`);
    // At 23:00 the lamp is fully lit at once, with no transition on the first reading.
    expect(lamp.find("w-sl-light").map((e) => [e.style.opacity, e.style.transition])).toEqual([["1", "none"], ["1", "none"]]);
  });

  it("leans the fern in a gust and brings it back to rest, then waits a quiet time", () => {
    const w = world();
    w.scene.show("talveaed");
    expect(w.scene.begin("fern")).toBe(true);
    expect(w.scene.begin("fern")).toBe(false);
    w.advance(1000);
    const fern = w.host.find("w-sl-fern")[0]!;
    expect(fern.style.transform).toMatch(/^skewX\(1\.\d+deg\)$/);
    w.advance(30_000);
    expect(fern.style.transform).toBe("skewX(0deg)");
    expect(w.scene.stats()).toMatchObject({ moving: [], episodes: { fern: 1, lamp: 0 } });
    expect(w.pending().length).toBeGreaterThan(0);
  });

  it("puts an episode off while the page is hidden", () => {
    const w = world({ visible: false });
    w.scene.show("talveaed");
    w.advance(80_001);
    expect(w.scene.stats()).toMatchObject({ episodes: { fern: 0, lamp: 0 } });
    expect(w.pending().every((ms) => ms <= RETRY_MS)).toBe(true);
  });

  it("never moves with reduced motion, and the lamp still follows the clock", () => {
    const w = world({ reduced: true, hour: 23 });
    w.scene.show("talveaed");
    expect(w.pending()).toEqual([]);
    expect(w.scene.begin("lamp")).toBe(false);
    w.advance(100_000);
    expect(w.scene.stats()).toMatchObject({ moving: [], light: 1, episodes: { fern: 0, lamp: 0 } });
    w.state.reduced = false;
    w.watchers[0]!.motion();
    expect(w.pending()).toHaveLength(2);
  });

  it("stops a running sway at once when reduced motion turns on, and cleans up on destroy", () => {
    const w = world();
    w.scene.show("talveaed");
    w.scene.begin("lamp");
    w.advance(500);
    w.state.reduced = true;
    w.watchers[0]!.motion();
    expect(w.host.find("w-sl-lamp")[0]!.style.transform).toBe("rotate(0deg)");
    expect(w.pending()).toEqual([]);
    w.scene.destroy();
    expect(w.host.children).toEqual([]);
  });
});
