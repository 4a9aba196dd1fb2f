import { beforeAll, describe, expect, it, vi } from "vitest";
import { EDGE_PX, OPEN_AHEAD_S, RoomCat, type PlayerReports } from "./cats";
import type { Picture, PictureStore } from "./picture";
import { bodyBoxOf, kOf } from "./geometry";
import { realRoom } from "./testdata/real";
import { CatClips } from "./sets";
import type { Switch } from "./sit";

let isane: CatClips;
// The real pack's picture rate: every clip of it has the same.
let fps: number;
// Pictures of play before its take-over at which a decoder that takes over opens, at rate 1.
let ahead: number;
beforeAll(async () => {
  isane = (await realRoom()).sets[0]!;
  fps = isane.clip("elab")!.fps;
  ahead = Math.ceil(OPEN_AHEAD_S * fps);
});

type Listener = () => void;

// Just enough of a page for the player: elements with styles, videos that seek when told and
// present pictures when the test says so, and a canvas context that records its calls.
class FakeVideo {
  style: Record<string, string> = {};
  playbackRate = 1;
  readyState = 4;
  videoWidth = 736;
  videoHeight = 424;
  error: { code: number; message: string } | null = null;
  src = "";
  paused = true;
  loop = false;
  ended = false;
  // The picture it holds, and whether it was given back (no source, loaded again).
  shown = 0;
  freed = false;
  private time = 0;
  private listeners = new Map<string, Listener[]>();
  private frameCallbacks: ((now: number, meta: { mediaTime: number }) => void)[] = [];
  get currentTime() {
    return this.time;
  }
  set currentTime(t: number) {
    this.time = t;
    this.shown = Math.floor(t * fps + 1e-9);
    this.ended = false;
  }
  addEventListener(type: string, fn: Listener) {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), fn]);
  }
  removeEventListener(type: string, fn: Listener) {
    this.listeners.set(type, (this.listeners.get(type) ?? []).filter((f) => f !== fn));
  }
  fire(type: string) {
    if (type === "ended") this.ended = true;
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
    this.time = frame / fps;
    this.shown = frame;
    const cbs = this.frameCallbacks;
    this.frameCallbacks = [];
    for (const cb of cbs) cb(0, { mediaTime: frame / fps });
  }
  // Plays pictures from..to, then its end.
  playOut(from: number, to: number) {
    for (let f = from; f <= to; f++) this.present(f);
    this.fire("ended");
  }
  removeAttribute(name: string) {
    if (name === "src") this.src = "";
  }
  load() {
    this.freed = this.src === "";
  }
  remove() {}
  append() {}
}

// A picture as the fake store keeps it: the video it came from and the frame it showed.
interface Shot {
  video: FakeVideo;
  frame: number;
}

// Takes a video's picture at once, or holds the takes back until `flush`; a decoder without a
// picture gives none, as a frame cannot be made of it.
class FakePictures implements PictureStore {
  last: Shot | null = null;
  held: (() => void)[] | null = null;
  released = 0;
  take(video: HTMLVideoElement, _premultiplied: boolean, done: () => void): void {
    const v = video as unknown as FakeVideo;
    if (v.readyState < 2) return;
    const shot = { video: v, frame: v.shown };
    const run = () => {
      this.last = shot;
      done();
    };
    if (this.held) this.held.push(run);
    else run();
  }
  flush(): void {
    const runs = this.held ?? [];
    this.held = [];
    for (const r of runs) r();
  }
  picture(): Picture | null {
    const l = this.last;
    return l ? { source: l as unknown as CanvasImageSource, width: l.video.videoWidth, height: l.video.videoHeight, box: { x0: 0, y0: 0, x1: l.video.videoWidth, y1: l.video.videoHeight } } : null;
  }
  release(): void {
    this.last = null;
    this.released++;
  }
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
  const firsts: number[] = [];
  const reports: PlayerReports = {
    switched: (s) => switched.push(s), ended: (c) => ended.push(c), failed: () => undefined, firstPicture: () => firsts.push(calls.length), picture: () => undefined,
  };
  const pictures = new FakePictures();
  const cat = new RoomCat("isane", sets, layer, 2, "worlds-room/", reports, pictures);
  cat.geo = { scale: 1, groundY: 0, extents: sets.measureTables };
  cat.resume();
  // The pictures drawn, in order: which decoder and which of its frames.
  const drawn = () => calls.filter((c) => c[0] === "drawImage").map((c) => [videos.indexOf((c[1] as Shot).video), (c[1] as Shot).frame]);
  return { cat, videos, switched, ended, calls, pictures, drawn, firsts };
}

describe("RoomCat", () => {
  it("hands over at the take-over frame from a second decoder when a clip follows itself", () => {
    vi.useFakeTimers();
    const { cat, videos, switched } = player();
    cat.play("elab", 0, 100, 1);
    videos[0]!.fire("seeked");
    expect(cat.playing()).toMatchObject({ v: 0 });
    expect(cat.queue("elab", 231, 6)).toBe(true);
    // The second decoder opens only as the junction nears.
    for (let f = 1; f < 231; f++) {
      videos[0]!.present(f);
      expect(videos.length, `at ${f}`).toBe(f >= 231 - ahead ? 2 : 1);
      if (f === 231 - ahead) videos[1]!.fire("seeked");
    }
    expect(switched).toEqual([]);
    videos[0]!.present(231);
    vi.runAllTimers();
    expect(switched).toMatchObject([{ from: "elab", to: "elab", fromFrame: 231, toFrame: 6, waitTicks: 0, fromHeld: false }]);
    expect(cat.playing()).toMatchObject({ v: 6 });
    expect(cat.lateJoins()).toBe(0);
    vi.useRealTimers();
  });

  // Each decoder holds megabytes of frames: the one that takes over opens only as its junction nears.
  it.each([
    { case: "a clip queued far ahead", play: "elab", queued: "rahul", at: 200, rate: 1 },
    { case: "the same at twice the rate", play: "elab", queued: "rahul", at: 200, rate: 2 },
    { case: "a one-shot that plays out before its take-over", play: "rahul", queued: "elab", at: 400, rate: 1 },
    { case: "a loop's next lap", play: "sitSleep", queued: null, at: 120, rate: 1 },
  ])("opens the decoder that takes over only shortly before it does: $case", ({ play, queued, at, rate }) => {
    const { cat, videos } = player();
    cat.setRate(rate);
    cat.play(play, 0, 100, 1);
    videos[0]!.fire("seeked");
    if (queued) cat.queue(queued, at, 0);
    const clip = isane.clip(play)!;
    const last = clip.frames - 1;
    // A one-shot hands over from its last picture at the latest.
    const opens = (clip.loop ? at : Math.min(at, last)) - rate * ahead;
    for (let f = 1; f <= Math.min(at - 1, last); f++) {
      videos[0]!.present(f);
      expect(videos.length, `at ${f}`).toBe(f >= opens ? 2 : 1);
    }
    expect(videos[1]!.src).toContain(`${queued ?? play}.webm`);
  });

  it("still hands over at the junction when the picture callback comes late, and counts it", () => {
    vi.useFakeTimers();
    const { cat, videos, switched } = player();
    cat.play("elab", 0, 100, 1);
    videos[0]!.fire("seeked");
    cat.queue("elab", 231, 6);
    videos[0]!.present(228);
    videos[1]!.fire("seeked");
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
      expect(drawn[0]!.slice(2)).toEqual([0, 0, w, h, -clip.mirrorPx, 0, clip.width, clip.heightPx]);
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

  it("plays a loop lap after lap through two decoders that take turns, handing each lap over at the junction", () => {
    const { cat, videos, drawn, calls } = player();
    const frames = isane.clip("sitSleep")!.frames;
    cat.play("sitSleep", 0, 100, 1);
    videos[0]!.fire("seeked");
    // Its next lap's decoder waits on the first picture from shortly before the lap's end.
    videos[0]!.present(frames - ahead - 1);
    expect(videos).toHaveLength(1);
    videos[0]!.present(frames - ahead);
    expect(videos).toHaveLength(2);
    videos[1]!.fire("seeked");
    expect(videos.every((v) => !v.loop)).toBe(true);
    videos[0]!.playOut(frames - ahead + 1, frames - 1);
    expect(cat.playing()).toMatchObject({ v: frames });
    // The lap that ended is given back, and a decoder for the next one opens near its end.
    expect([videos[0]!.freed, cat.decoderCount()]).toEqual([true, 1]);
    videos[1]!.playOut(1, frames - 1);
    expect(videos).toHaveLength(3);
    videos[2]!.fire("seeked");
    videos[2]!.present(3);
    expect(cat.playing()).toMatchObject({ v: 2 * frames + 3 });
    expect(cat.decoderCount()).toBe(1);
    const lap = (from: number, first = 0) => Array.from({ length: frames - first }, (_, f) => [from, f + first]);
    expect(drawn()).toEqual([[0, 0], [0, frames - ahead - 1], ...lap(0, frames - ahead), ...lap(1), [2, 0], [2, 3]]);
    // Every clearing of the canvas comes with a picture drawn.
    calls.forEach((c, i) => c[0] === "clearRect" && expect(calls.slice(i + 1).some((d) => d[0] === "drawImage")).toBe(true));
    expect(cat.joins.filter((j) => j.lap).map((j) => [j.lastOut, j.firstIn])).toEqual([[frames - 1, frames], [2 * frames - 1, 2 * frames]]);
  });

  it("keeps the last picture of a lap up while the next lap's decoder has not sought, and never clears to nothing", () => {
    const { cat, videos, drawn, calls } = player();
    const frames = isane.clip("sitSleep")!.frames;
    cat.play("sitSleep", 0, 100, 1);
    videos[0]!.fire("seeked");
    videos[0]!.playOut(1, frames - 1);
    const before = calls.length;
    expect(cat.playing()).toMatchObject({ v: frames - 1 });
    // A redraw meanwhile draws the same last picture again, and a decoder without a picture gives none.
    videos[1]!.readyState = 1;
    cat.setSpan([0, 300]);
    expect(drawn().at(-1)).toEqual([0, frames - 1]);
    expect(calls.slice(before).filter((c) => c[0] === "clearRect")).toHaveLength(1);
    videos[1]!.readyState = 4;
    videos[1]!.fire("seeked");
    expect(cat.playing()).toMatchObject({ v: frames });
    expect(drawn().at(-1)).toEqual([1, 0]);
  });

  it.each([
    ["within the lap", 50, 1],
    ["at the loop's junction", 120, 0],
  ])("hands a loop over to a queued clip %s, never drawing its take-over frame", (_, at, late) => {
    vi.useFakeTimers();
    const { cat, videos, switched, drawn } = player();
    const frames = isane.clip("sitSleep")!.frames;
    expect(at <= frames).toBe(true);
    cat.play("sitSleep", 0, 100, 1);
    videos[0]!.fire("seeked");
    cat.queue("sitWake", at, 0);
    // A clip that takes over within this lap leaves no decoder for the next one.
    for (let f = 1; f < Math.min(at + late, frames); f++) {
      videos[0]!.present(f);
      if (f < at) expect(cat.decoderCount(), `at ${f}`).toBe(f >= at - ahead ? 2 : 1);
      if (f === Math.max(1, at - ahead)) videos.at(-1)!.fire("seeked");
    }
    const wake = videos.at(-1)!;
    if (at >= frames) videos[0]!.fire("ended");
    vi.runAllTimers();
    expect(switched).toMatchObject([{ from: "sitSleep", to: "sitWake", fromFrame: at, toFrame: 0 }]);
    expect(drawn().filter(([v]) => v === 0).every(([, f]) => f! < at)).toBe(true);
    expect(drawn().at(-1)).toEqual([videos.indexOf(wake), 0]);
    expect(cat.joins.at(-1)).toMatchObject({ lap: false, lastOut: at - 1 });
    expect(cat.lateJoins()).toBe(0);
    vi.useRealTimers();
  });

  it("gives back every decoder and picture while suspended, and takes up its clips again on resume", () => {
    const { cat, videos, pictures, firsts, drawn } = player();
    cat.size(380, 214, 1);
    cat.play("elab", 0, 100, 1);
    videos[0]!.fire("seeked");
    cat.queue("rahul", 40, 0);
    videos[1]!.fire("seeked");
    videos[0]!.present(12);
    cat.pause();
    cat.suspend();
    expect(videos.every((v) => v.freed)).toBe(true);
    expect([cat.decoderCount(), pictures.released, cat.canvas.width, cat.canvas.height]).toEqual([0, 1, 0, 0]);
    // Played and queued while not seen: noted, nothing opened.
    cat.play("elab", 200, 120, 1);
    cat.queue("rahul", 220, 0);
    expect(videos).toHaveLength(2);
    cat.resume();
    expect(cat.canvas.width).toBe(380);
    expect(videos).toHaveLength(4);
    const [dec, queued] = videos.slice(2);
    expect(dec!.currentTime * fps).toBeCloseTo(200.1, 6);
    expect(queued!.currentTime * fps).toBeCloseTo(0.1, 6);
    dec!.fire("seeked");
    expect(drawn().at(-1)).toEqual([2, 200]);
    expect(firsts).toHaveLength(2);
  });

  it("holds through hand-over after hand-over only the decoders of what plays and what is queued, and gives all back when it goes", () => {
    vi.useFakeTimers();
    const { cat, videos, switched, pictures } = player();
    const frames = isane.clip("sitSleep")!.frames;
    cat.play("elab", 0, 100, 1);
    videos[0]!.fire("seeked");
    // A one-shot, itself again, a loop for a lap and a half, then a one-shot out of it.
    const chain: [string, number, number][] = [["elab", 231, 6], ["rahul", 200, 0], ["sitSleep", 150, 0], ["elab", frames + 60, 0]];
    let v = 0;
    for (const [name, at, start] of chain) {
      expect(cat.queue(name, at, start)).toBe(true);
      videos.at(-1)!.fire("seeked");
      const live = () => videos.filter((d) => !d.freed);
      expect(live().length).toBeLessThanOrEqual(3);
      expect(cat.decoderCount()).toBe(live().length);
      const cur = () => videos.find((d) => !d.freed && !d.paused)!;
      // Every decoder opened meanwhile seeks at once.
      const seekOpened = (dec: FakeVideo) => {
        for (const d of live()) if (d !== dec && d.paused) d.fire("seeked");
      };
      for (; v < at; v++) {
        const dec = cur();
        if (cat.playing()!.clip.loop && v > 0 && v % frames === 0) {
          dec.fire("ended");
          seekOpened(dec);
          continue;
        }
        dec.present(v % (cat.playing()!.clip.loop ? frames : Infinity));
        seekOpened(dec);
        expect(live().length, `${name}, at ${v}`).toBeLessThanOrEqual(2);
      }
      cur().present(at % (cat.playing()!.clip.loop ? frames : Infinity));
      vi.runAllTimers();
      v = start + 1;
      // A loop's next lap waits for its decoder until the lap's end is near.
      expect(live().length, `after ${name}`).toBe(1);
    }
    expect(switched.map((s) => [s.from, s.to, s.fromFrame])).toEqual([["elab", "elab", 231], ["elab", "rahul", 200], ["rahul", "sitSleep", 150], ["sitSleep", "elab", frames + 60]]);
    expect(cat.lateJoins()).toBe(0);
    cat.dispose();
    expect([videos.every((d) => d.freed), cat.decoderCount(), pictures.released]).toEqual([true, 0, 1]);
    vi.useRealTimers();
  });

  it("draws a picture taken late where its own clip put it, and drops one a later picture overtook", () => {
    const { cat, videos, pictures, drawn } = player();
    cat.play("elab", 0, 100, 1);
    videos[0]!.fire("seeked");
    pictures.held = [];
    videos[0]!.present(1);
    videos[0]!.present(2);
    const runs = pictures.held;
    pictures.held = null;
    runs[1]!();
    runs[0]!();
    expect(drawn().map(([, f]) => f)).toEqual([0, 2, 1]);
  });
});
