import { beforeAll, describe, expect, it, vi } from "vitest";
import { EDGE_PX, RoomCat, type PlayerReports } from "./cats";
import { bodyBoxOf, kOf } from "./geometry";
import { realRoom } from "./testdata/real";
import { CatClips } from "./sets";
import type { Switch } from "./sit";

let isane: CatClips;
// The real pack's picture rate: every clip of it has the same.
let fps: number;
beforeAll(async () => {
  isane = (await realRoom()).sets[0]!;
  fps = isane.clip("elab")!.fps;
});

type Listener = () => void;

// Just enough of a page for the player: elements with styles, videos that seek when told and
// present pictures when the test says so, and a canvas context that does nothing.
class FakeVideo {
  style: Record<string, string> = {};
  currentTime = 0;
  playbackRate = 1;
  readyState = 4;
  videoWidth = 736;
  videoHeight = 424;
  error: { code: number; message: string } | null = null;
  src = "";
  paused = true;
  loop = false;
  private listeners = new Map<string, Listener[]>();
  private frameCallbacks: ((now: number, meta: { mediaTime: number }) => void)[] = [];
  addEventListener(type: string, fn: Listener) {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), fn]);
  }
  removeEventListener(type: string, fn: Listener) {
    this.listeners.set(type, (this.listeners.get(type) ?? []).filter((f) => f !== fn));
  }
  fire(type: string) {
    for (const fn of this.listeners.get(type) ?? []) fn();
  }
  play() {
    this.paused = false;
    return Promise.resolve();
  }
  pause() {
    this.paused = true;
  }
  requestVideoFrameCallback(cb: (now: number, meta: { mediaTime: number }) => void) {
    this.frameCallbacks.push(cb);
    return this.frameCallbacks.length;
  }
  cancelVideoFrameCallback() {
    this.frameCallbacks = [];
  }
  // Presents picture `frame` of a clip of the real pack.
  present(frame: number) {
    const cbs = this.frameCallbacks;
    this.frameCallbacks = [];
    for (const cb of cbs) cb(0, { mediaTime: frame / fps });
  }
  removeAttribute() {}
  load() {}
  remove() {}
  append() {}
}

// The canvas context records its calls by name.
function fakeLayer() {
  const videos: FakeVideo[] = [];
  const calls: unknown[][] = [];
  const ctx = new Proxy({}, { get: (_, name) => (...args: unknown[]) => void calls.push([name, ...args]) });
  const doc = {
    createElement(tag: string) {
      if (tag === "video") {
        const v = new FakeVideo();
        videos.push(v);
        return v;
      }
      return { style: {}, append() {}, remove() {}, getContext: () => ctx, width: 0, height: 0, className: "" };
    },
  };
  return { layer: { ownerDocument: doc, append() {} } as unknown as HTMLElement, videos, calls };
}

function player(sets = isane) {
  const { layer, videos, calls } = fakeLayer();
  const switched: Switch[] = [];
  const ended: string[] = [];
  const reports: PlayerReports = { switched: (s) => switched.push(s), ended: (c) => ended.push(c), failed: () => undefined, firstPicture: () => undefined };
  const cat = new RoomCat("isane", sets, layer, 2, "worlds-room/", reports);
  cat.geo = { scale: 1, groundY: 0, extents: sets.measureTables };
  cat.resume();
  return { cat, videos, switched, ended, calls };
}

describe("RoomCat", () => {
  it("hands over at the take-over frame from a second decoder when a clip follows itself", () => {
    vi.useFakeTimers();
    const { cat, videos, switched } = player();
    cat.play("elab", 0, 100, 1);
    videos[0]!.fire("seeked");
    expect(cat.playing()).toMatchObject({ v: 0 });
    expect(cat.queue("elab", 231, 6)).toBe(true);
    expect(videos).toHaveLength(2);
    videos[1]!.fire("seeked");
    for (let f = 1; f < 231; f++) videos[0]!.present(f);
    expect(switched).toEqual([]);
    videos[0]!.present(231);
    vi.runAllTimers();
    expect(switched).toMatchObject([{ from: "elab", to: "elab", fromFrame: 231, toFrame: 6, waitTicks: 0, fromHeld: false }]);
    expect(cat.playing()).toMatchObject({ v: 6 });
    expect(cat.lateJoins()).toBe(0);
    vi.useRealTimers();
  });

  it("still hands over at the junction when the picture callback comes late, and counts it", () => {
    vi.useFakeTimers();
    const { cat, videos, switched } = player();
    cat.play("elab", 0, 100, 1);
    videos[0]!.fire("seeked");
    cat.queue("elab", 231, 6);
    videos[1]!.fire("seeked");
    videos[0]!.present(228);
    // Three pictures went by unseen: the clip's last one is already up.
    videos[0]!.present(232);
    vi.runAllTimers();
    expect(switched).toMatchObject([{ fromFrame: 231, toFrame: 6, fromHeld: false }]);
    expect(cat.lateJoins()).toBe(1);
    vi.useRealTimers();
  });

  it("holds a one-shot's last picture, reports it played out once, and hands over from its end", () => {
    vi.useFakeTimers();
    const { cat, videos, switched, ended } = player();
    cat.play("rahul", 215, 100, 1);
    videos[0]!.fire("seeked");
    for (let f = 216; f <= 225; f++) videos[0]!.present(f);
    videos[0]!.fire("ended");
    vi.runAllTimers();
    expect(ended).toEqual(["rahul"]);
    expect(cat.holdingLastPicture()).toBe(true);
    cat.queue("elab", 226, 0);
    videos[1]!.fire("seeked");
    vi.runAllTimers();
    expect(switched).toMatchObject([{ from: "rahul", to: "elab", fromFrame: 226, fromHeld: true }]);
    vi.useRealTimers();
  });

  it("draws each picture into its sheet's box at the device pixel ratio, whatever size its video decodes at", () => {
    const clip = isane.clip("elab")!;
    for (const [w, h] of [[736, 424], [368, 212]]) {
      const { cat, videos, calls } = player();
      cat.size(380, 214, 2);
      cat.play("elab", 0, 100, 1);
      Object.assign(videos[0]!, { videoWidth: w, videoHeight: h });
      videos[0]!.fire("seeked");
      const drawn = calls.filter((c) => c[0] === "drawImage");
      expect(drawn, `${w} × ${h}`).toHaveLength(1);
      expect(drawn[0]!.slice(2)).toEqual([-clip.mirrorPx, 0, clip.width, clip.heightPx]);
      expect(calls).toContainEqual(["setTransform", 2, 0, 0, 2, 0, 0]);
      expect(calls).toContainEqual(["scale", 1 / clip.pxPerPt, 1 / clip.pxPerPt]);
    }
  });

  // The popover's stage, a strip room whose layer ends on the perch, and a bird with a clip not measured.
  it.each([
    { at: "the popover's stage", height: 214, footY: 117.7, scale: 0.9264, dpr: 1, unmeasured: null, share: 0.65 },
    { at: "the popover's stage at 2x", height: 214, footY: 117.7, scale: 0.9264, dpr: 2, unmeasured: null, share: 0.65 },
    { at: "a fractional ratio", height: 214, footY: 117.7, scale: 0.9264, dpr: 1.25, unmeasured: null, share: 0.65 },
    { at: "a strip room", height: 62, footY: 62, scale: 0.5, dpr: 1, unmeasured: null, share: 1 },
    { at: "a clip not measured", height: 214, footY: 117.7, scale: 0.9264, dpr: 2, unmeasured: "tants", share: 1 },
  ])("cuts its canvas to the rows its pictures can reach, drawn where they were: $at", ({ height, footY, scale, dpr, unmeasured, share }) => {
    const tables = { ...isane.measureTables };
    if (unmeasured) delete tables[unmeasured];
    const sets = new CatClips(isane.bird, isane.sheet, isane.tables, tables);
    const { cat, videos, calls } = player(sets);
    cat.geo = { scale, groundY: height - footY, extents: tables };
    cat.footY = footY;
    cat.size(380, height, dpr);
    const c = cat.canvas;
    const top = parseFloat(c.style.top);
    const cssHeight = parseFloat(c.style.height);
    expect([c.width, c.style.width]).toEqual([380 * dpr, "380px"]);
    expect(c.height).toBeCloseTo(cssHeight * dpr, 9);
    expect(Number.isInteger(Math.round(top * dpr * 1e6) / 1e6)).toBe(true);
    expect(top).toBeGreaterThanOrEqual(0);
    expect(top + cssHeight).toBeLessThanOrEqual(height + 1e-9);
    expect(c.height).toBeLessThanOrEqual(share * height * dpr);
    // Every measured picture's bands, with the room for fainter pixels, lie inside the canvas
    // unless they fall outside the layer; an unmeasured clip's whole picture does.
    for (const clip of Object.values(sets.byName)) {
      const k = kOf(cat.geo, clip);
      const pictureTop = footY - (clip.footRow + clip.padTopPx) * k;
      const rows = tables[clip.name] ?? [];
      const boxes = rows.length ? rows.map((_, frame) => bodyBoxOf({ geo: cat.geo, clip, frame, x: 100, facing: 1 })!) : [{ y0: height - pictureTop - clip.heightPx * k, y1: height - pictureTop }];
      for (const box of boxes) {
        expect(top).toBeLessThanOrEqual(Math.max(0, height - box.y1 - EDGE_PX * k) + 1e-9);
        expect(top + cssHeight).toBeGreaterThanOrEqual(Math.min(height, height - box.y0 + EDGE_PX * k) - 1e-9);
      }
    }
    cat.play("elab", 0, 100, 1);
    videos[0]!.fire("seeked");
    const clip = sets.clip("elab")!;
    const k = kOf(cat.geo, clip);
    expect(calls).toContainEqual(["setTransform", dpr, 0, 0, dpr, 0, 0 - top * dpr]);
    expect(calls).toContainEqual(["translate", 100 + clip.mirrorPx * k, footY - (clip.footRow + clip.padTopPx) * k]);
  });

  it("waits on its picture for a decoder that has not sought yet, and measures the wait", () => {
    vi.useFakeTimers();
    const { cat, videos, switched } = player();
    cat.play("elab", 0, 100, 1);
    videos[0]!.fire("seeked");
    cat.queue("rahul", 5, 0);
    videos[0]!.present(5);
    expect(videos[0]!.paused).toBe(true);
    expect(switched).toEqual([]);
    videos[1]!.fire("seeked");
    vi.runAllTimers();
    expect(switched).toMatchObject([{ from: "elab", to: "rahul", fromFrame: 5 }]);
    vi.useRealTimers();
  });
});
