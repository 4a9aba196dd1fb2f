import { beforeAll, describe, expect, it, vi } from "vitest";
import { RoomCat, type PlayerReports } from "./cats";
import { realRoom } from "./testdata/real";
import type { CatClips } from "./sets";
import type { Switch } from "./sit";

let isane: CatClips;
beforeAll(async () => {
  isane = (await realRoom()).sets[0]!;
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
  // Presents picture `frame` of a 60 a second clip.
  present(frame: number) {
    const cbs = this.frameCallbacks;
    this.frameCallbacks = [];
    for (const cb of cbs) cb(0, { mediaTime: frame / 60 });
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

function player() {
  const { layer, videos, calls } = fakeLayer();
  const switched: Switch[] = [];
  const ended: string[] = [];
  const reports: PlayerReports = { switched: (s) => switched.push(s), ended: (c) => ended.push(c), failed: () => undefined, firstPicture: () => undefined };
  const cat = new RoomCat("isane", isane, layer, 2, "worlds-room/", reports);
  cat.geo = { scale: 1, groundY: 0, extents: isane.measureTables };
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
    expect(cat.queue("elab", 463, 13)).toBe(true);
    expect(videos).toHaveLength(2);
    videos[1]!.fire("seeked");
    for (let f = 1; f < 463; f++) videos[0]!.present(f);
    expect(switched).toEqual([]);
    videos[0]!.present(463);
    vi.runAllTimers();
    expect(switched).toMatchObject([{ from: "elab", to: "elab", fromFrame: 463, toFrame: 13, waitTicks: 0, fromHeld: false }]);
    expect(cat.playing()).toMatchObject({ v: 13 });
    expect(cat.lateJoins()).toBe(0);
    vi.useRealTimers();
  });

  it("still hands over at the junction when the picture callback comes late, and counts it", () => {
    vi.useFakeTimers();
    const { cat, videos, switched } = player();
    cat.play("elab", 0, 100, 1);
    videos[0]!.fire("seeked");
    cat.queue("elab", 463, 13);
    videos[1]!.fire("seeked");
    videos[0]!.present(460);
    // Three pictures went by unseen: the clip's last one is already up.
    videos[0]!.present(465);
    vi.runAllTimers();
    expect(switched).toMatchObject([{ fromFrame: 463, toFrame: 13, fromHeld: false }]);
    expect(cat.lateJoins()).toBe(1);
    vi.useRealTimers();
  });

  it("holds a one-shot's last picture, reports it played out once, and hands over from its end", () => {
    vi.useFakeTimers();
    const { cat, videos, switched, ended } = player();
    cat.play("rahul", 440, 100, 1);
    videos[0]!.fire("seeked");
    for (let f = 441; f <= 450; f++) videos[0]!.present(f);
    videos[0]!.fire("ended");
    vi.runAllTimers();
    expect(ended).toEqual(["rahul"]);
    expect(cat.holdingLastPicture()).toBe(true);
    cat.queue("elab", 451, 0);
    videos[1]!.fire("seeked");
    vi.runAllTimers();
    expect(switched).toMatchObject([{ from: "rahul", to: "elab", fromFrame: 451, fromHeld: true }]);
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
