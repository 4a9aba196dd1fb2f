// One bird's player: a video decoder per clip it plays or has queued, hand-overs exact to the
// picture through the decoder's per-frame callback, and each new picture drawn onto the bird's
// own canvas. A loop plays lap after lap through two decoders that take turns, each lap handed
// over at the loop's junction, so the picture never waits on a decoder that rewinds. The decoder
// that takes over opens only shortly before its junction: each one holds megabytes of frames.
import { BANDS, bodyBoxOf, bodyOf, feetOf, filledBands, kOf, type Facing, type Geo, type Rect, type Span } from "./geometry";
import { PlanePictures, grown, type PictureStore } from "./picture";
import { advance, originAt } from "./plan";
import type { Clip } from "./sheet";
import type { CatClips } from "./sets";
import type { BirdPlayer, Playing, Switch } from "./sit";

const HOLDER_W = 380;
const HOLDER_H = 300;
const JOINS_KEPT = 400;
const DRAWN_KEPT = 6000;
// The seek lands inside the asked frame, not on its edge.
const SEEK_INTO = 0.1;
// A queued clip's decoder, or a loop's next lap's, opens this many seconds of play before it takes
// over: time to load and seek on a busy machine.
export const OPEN_AHEAD_S = 1.5;
// The measured bands hold the pixels from half opacity up; fainter ones (soft edges, the video's
// alpha) reach past them, in the generated clips by up to 12 sheet pixels.
export const EDGE_PX = 20;

export interface PlayerReports {
  switched(s: Switch): void;
  ended(clip: string): void;
  failed(clip: string, error: string): void;
  firstPicture(): void;
  // A new picture is on the canvas.
  picture(): void;
}

interface FrameMeta {
  mediaTime: number;
}
type FrameVideo = HTMLVideoElement & {
  requestVideoFrameCallback(cb: (now: number, meta: FrameMeta) => void): number;
  cancelVideoFrameCallback(id: number): void;
};

// A decoder sought to a clip's first picture, waiting to take over.
interface Take {
  clip: Clip;
  dec: FrameVideo | null;
  key: string;
  start: number;
  armed: boolean;
  due: boolean;
}

interface Current {
  clip: Clip;
  dec: FrameVideo | null;
  key: string;
  start: number;
  originX: number;
  facing: Facing;
  lap: number;
  v: number;
  shown: boolean;
  // The virtual frame of the last picture taken to draw.
  drawnV: number;
  // A loop's decoder for its next lap.
  next: Take | null;
}

interface Pending extends Take {
  at: number;
  // The current one-shot played out before the take-over frame came.
  held: boolean;
}

// Where a taken picture goes.
interface Placement {
  clip: Clip;
  x: number;
  facing: Facing;
}

// What the kept join records say: how many there were, how many of them a loop's laps, how many
// drew a picture of the outgoing clip at or past its take-over frame, and the longest wait.
export interface JoinStats {
  joins: number;
  laps: number;
  pastTakeOver: number;
  waitMsMax: number;
}

export interface JoinRecord {
  from: string;
  to: string;
  plannedOut: number;
  plannedIn: number;
  // The last picture of the outgoing clip that was drawn, in its virtual frames.
  lastOut: number;
  firstIn: number;
  waitMs: number;
  // A loop's lap handed to its other decoder.
  lap: boolean;
}

// The bands (first, last) any frame of a clip fills; every band for a clip not measured.
function clipBands(rows: readonly (readonly number[])[] | undefined): Span | null {
  if (!rows || rows.length === 0) return [0, BANDS - 1];
  let first = BANDS;
  let last = -1;
  for (const r of rows) {
    const filled = filledBands(r);
    if (!filled) return [0, BANDS - 1];
    if (filled.length === 0) continue;
    first = Math.min(first, filled[0]!);
    last = Math.max(last, filled.at(-1)!);
  }
  return last >= 0 ? [first, last] : null;
}

// The rows of the layer (points down from its top) that any picture of the bird can reach at
// its scale, with its feet on footY; null when no clip shows anything.
export function drawnRows(sets: CatClips, geo: Geo, footY: number): Span | null {
  let top = Infinity;
  let bottom = -Infinity;
  for (const clip of Object.values(sets.byName)) {
    const bands = clipBands(sets.measureTables[clip.name]);
    if (!bands) continue;
    const k = kOf(geo, clip);
    const y = footY - (clip.footRow + clip.padTopPx) * k;
    const band = clip.heightPx / BANDS;
    top = Math.min(top, y + (bands[0] * band - EDGE_PX) * k);
    bottom = Math.max(bottom, y + ((bands[1] + 1) * band + EDGE_PX) * k);
  }
  return bottom > top ? [top, bottom] : null;
}

export function decodeError(video: HTMLVideoElement): string {
  const e = video.error;
  if (!e) return "decode failed";
  return `decode failed (${e.code}${e.message ? `: ${e.message}` : ""})`;
}

// Stops a decoder and gives its memory back: without a source and a load it keeps its buffers.
function free(dec: HTMLVideoElement): void {
  dec.pause();
  dec.removeAttribute("src");
  dec.load();
  dec.remove();
}

export class RoomCat implements BirdPlayer {
  readonly canvas: HTMLCanvasElement;
  private readonly holder: HTMLDivElement;
  private readonly decoders = new Map<string, FrameVideo>();
  private readonly pictures: PictureStore;
  private cur: Current | null = null;
  private pend: Pending | null = null;
  private xNow = 0;
  private facingNow: Facing = 1;
  private rate = 1;
  private pairSlow = 1;
  private alpha = 1;
  private paused = true;
  private hidden = false;
  // Every decoder and picture given back; play and queue only take note until resumed.
  private suspended = false;
  private span: Span | null = null;
  private waitingSince: number | null = null;
  private callbackId: number | null = null;
  private callbackDec: FrameVideo | null = null;
  private endedFor: string | null = null;
  private firstShown = false;
  private shownAt: Placement | null = null;
  private sized: [number, number, number] | null = null;
  // The canvas's top in device pixels below the layer's.
  private topPx = 0;
  geo: Geo;
  footY = 0;
  dpr = 1;
  joins: JoinRecord[] = [];
  // Hand-overs whose take-over frame was passed before its picture callback came.
  late = 0;
  drawn = 0;

  constructor(readonly name: string, readonly sets: CatClips, readonly layer: HTMLElement, z: number, readonly base: string, private readonly reports: PlayerReports, pictures?: PictureStore) {
    const doc = layer.ownerDocument;
    this.holder = doc.createElement("div");
    Object.assign(this.holder.style, { position: "absolute", width: `${HOLDER_W}px`, height: `${HOLDER_H}px`, opacity: "0", pointerEvents: "none", left: "0", top: "0", overflow: "hidden" });
    this.canvas = doc.createElement("canvas");
    this.canvas.className = "room-cat";
    // A layer of its own: each new picture then updates only the canvas's layer, not the page's.
    Object.assign(this.canvas.style, { position: "absolute", left: "0", top: "0", pointerEvents: "none", zIndex: String(z), willChange: "transform" });
    layer.append(this.holder, this.canvas);
    this.geo = { scale: 1, groundY: 0, extents: sets.measureTables };
    this.pictures = pictures ?? new PlanePictures(doc);
  }

  private decoder(key: string, clip: Clip): FrameVideo {
    let dec = this.decoders.get(key);
    if (!dec) {
      dec = this.layer.ownerDocument.createElement("video") as FrameVideo;
      dec.muted = true;
      dec.playsInline = true;
      dec.preload = "auto";
      dec.src = this.base + clip.file;
      const it = dec;
      dec.addEventListener("error", () => this.reports.failed(clip.name, decodeError(it)));
      dec.addEventListener("ended", () => this.onEnded(it));
      this.holder.append(dec);
      this.decoders.set(key, dec);
    }
    return dec;
  }

  // The keys of the decoders in use: the current clip's, its next lap's and the queued clip's.
  private keysInUse(): Set<string> {
    const keys = new Set<string>();
    if (this.cur) keys.add(this.cur.key);
    if (this.cur?.next) keys.add(this.cur.next.key);
    if (this.pend) keys.add(this.pend.key);
    return keys;
  }

  // A clip's first decoder not in use: a clip that follows itself, or a loop's next lap, takes
  // another one of its own.
  private freeKey(clip: Clip): string {
    const used = this.keysInUse();
    for (let n = 1; ; n++) {
      const key = n === 1 ? clip.name : `${clip.name}#${n}`;
      if (!used.has(key)) return key;
    }
  }

  private seek(dec: FrameVideo, clip: Clip, frame: number, then: () => void): void {
    const done = () => {
      dec.removeEventListener("seeked", done);
      then();
    };
    dec.addEventListener("seeked", done);
    dec.pause();
    dec.currentTime = (frame + SEEK_INTO) / clip.fps;
  }

  playing(): Playing | null {
    const c = this.cur;
    return c ? { clip: c.clip, originX: c.originX, facing: c.facing, v: c.v } : null;
  }
  hasPending(): boolean {
    return this.pend !== null;
  }
  holdingLastPicture(): boolean {
    const c = this.cur;
    return !!c && !c.clip.loop && c.v >= c.clip.frames - 1;
  }
  x(): number {
    return this.xNow;
  }
  facing(): Facing {
    return this.facingNow;
  }
  opacity(): number {
    return this.alpha;
  }
  clipName(): string | null {
    return this.cur?.clip.name ?? null;
  }
  decoderCount(): number {
    return this.decoders.size;
  }
  lateJoins(): number {
    return this.late;
  }
  joinStats(): JoinStats {
    const j = this.joins;
    return { joins: j.length, laps: j.filter((r) => r.lap).length, pastTakeOver: j.filter((r) => r.lastOut > r.plannedOut).length, waitMsMax: Math.round(Math.max(0, ...j.map((r) => r.waitMs))) };
  }

  play(name: string, start: number, x: number, facing: Facing): void {
    const clip = this.sets.clip(name);
    if (!clip) return;
    this.dropPending();
    this.stopCallback();
    this.cur?.dec?.pause();
    const key = this.freeKey(clip);
    const origin = originAt(this.geo, clip, x, facing, start);
    this.cur = { clip, dec: null, key, start, originX: origin, facing, lap: 0, v: start - 1, shown: false, drawnV: -Infinity, next: null };
    this.waitingSince = null;
    this.endedFor = null;
    this.xNow = x;
    this.facingNow = facing;
    if (!this.suspended) this.open(this.cur, start);
    this.release();
  }

  // Gives the current clip its decoder, sought to the frame, and plays on from there.
  private open(c: Current, frame: number): void {
    const dec = this.decoder(c.key, c.clip);
    c.dec = dec;
    this.seek(dec, c.clip, frame, () => {
      if (this.cur !== c || c.dec !== dec) return;
      c.v = c.lap * c.clip.frames + frame;
      c.shown = true;
      this.place(c);
      this.take(c);
      this.run();
    });
  }

  queue(name: string, at: number, start: number): boolean {
    const clip = this.sets.clip(name);
    if (!clip || !this.cur) return false;
    this.dropPending();
    const held = this.holdingLastPicture();
    const p: Pending = { clip, dec: null, key: this.freeKey(clip), at, start, armed: false, due: held, held };
    this.pend = p;
    // A clip queued over another leaves no idle decoder behind, even while no hand-over comes.
    this.release();
    return true;
  }

  private arm(p: Pending): void {
    const dec = this.decoder(p.key, p.clip);
    p.dec = dec;
    this.seek(dec, p.clip, p.start, () => {
      if (this.pend !== p || p.dec !== dec) return;
      p.armed = true;
      if (p.due) this.handOver();
    });
  }

  cancelQueued(): void {
    this.dropPending();
    this.release();
    // A clip that waited for the dropped one plays on; a loop at its lap's end goes into its next lap.
    const c = this.cur;
    if (c && this.waitingSince !== null && !c.next?.due) {
      this.waitingSince = null;
      if (!c.dec?.ended) this.run();
      else if (c.clip.loop) this.lapEnded(c);
    }
  }

  private dropPending(): void {
    const p = this.pend;
    this.pend = null;
    if (p?.dec && p.dec !== this.cur?.dec) p.dec.pause();
  }

  setRate(rate: number): void {
    this.rate = rate;
    this.applyRate();
  }
  setPairSlow(slow: number): void {
    this.pairSlow = slow;
    this.applyRate();
  }
  private applyRate(): void {
    if (this.cur?.dec) this.cur.dec.playbackRate = this.rate * this.pairSlow;
  }

  pause(): void {
    this.paused = true;
    this.cur?.dec?.pause();
    this.stopCallback();
  }
  resume(): void {
    this.paused = false;
    if (this.suspended) {
      this.wake();
      return;
    }
    if (this.cur?.shown && this.waitingSince === null) this.run();
  }

  // Gives back every decoder, the pictures and the canvas's pixels while the room is not seen;
  // the clips playing and queued are kept and taken up again on resume.
  suspend(): void {
    this.pause();
    this.suspended = true;
    this.waitingSince = null;
    const c = this.cur;
    if (c) {
      c.dec = null;
      c.next = null;
    }
    if (this.pend) Object.assign(this.pend, { dec: null, armed: false });
    for (const dec of this.decoders.values()) free(dec);
    this.decoders.clear();
    this.pictures.release();
    this.shownAt = null;
    this.firstShown = false;
    this.canvas.width = 0;
    this.canvas.height = 0;
  }

  private wake(): void {
    this.suspended = false;
    if (this.sized) this.size(...this.sized);
    const c = this.cur;
    if (c) this.open(c, c.shown ? this.frame() : c.start);
    this.openNear();
  }

  hide(on: boolean): void {
    this.hidden = on;
    this.canvas.style.visibility = on ? "hidden" : "visible";
  }
  setSpan(span: Span | null): void {
    this.span = span;
    this.draw();
  }

  fade(to: number, seconds: number): void {
    this.canvas.style.transition = seconds > 0 ? `opacity ${seconds}s linear` : "";
    this.canvas.style.opacity = String(to);
    this.alpha = to;
  }

  // Decoders neither current, nor the next lap's, nor queued are stopped and given back; a loop
  // drops its next lap's decoder when a queued clip takes over within this lap.
  release(): void {
    const c = this.cur;
    if (c?.next && this.queuedWithinLap(c)) c.next = null;
    const used = this.keysInUse();
    for (const [key, dec] of this.decoders) {
      if (used.has(key)) continue;
      free(dec);
      this.decoders.delete(key);
    }
    this.openNear();
  }

  // Opens the queued clip's decoder once its take-over is near or due, and a loop's next lap's
  // once the lap's end is near, unless a queued clip takes over within this lap.
  private openNear(): void {
    if (this.suspended) return;
    const c = this.cur;
    const p = this.pend;
    if (p && !p.dec && (p.due || !c || this.near(c, p.at))) this.arm(p);
    if (c?.shown && c.clip.loop && !c.next && this.nextLapNear(c)) this.prepareLap(c);
  }

  private queuedWithinLap(c: Current): boolean {
    return !!this.pend && this.pend.at <= this.lapEnd(c);
  }

  // A loop's next lap is the one to take over, and its junction is near.
  private nextLapNear(c: Current): boolean {
    return !this.queuedWithinLap(c) && this.near(c, this.lapEnd(c));
  }

  // A one-shot hands over from its last picture at the latest.
  private near(c: Current, at: number): boolean {
    const by = c.clip.loop ? at : Math.min(at, this.lapEnd(c) - 1);
    return c.v >= by - Math.ceil(OPEN_AHEAD_S * c.clip.fps * Math.max(1, this.rate * this.pairSlow));
  }

  setZ(z: number): void {
    this.canvas.style.zIndex = String(z);
  }

  // Moves the bird with the perch's left end.
  shift(dx: number): void {
    if (this.cur) this.cur.originX += dx;
    this.xNow += dx;
    if (this.shownAt) this.shownAt.x += dx;
    this.draw();
  }

  // A fresh decoder for a clip whose decoder failed, from the picture it was at.
  retry(name: string): void {
    for (const [key, dec] of this.decoders) {
      if (key !== name && !key.startsWith(`${name}#`)) continue;
      free(dec);
      this.decoders.delete(key);
    }
    const c = this.cur;
    const p = this.pend;
    if (c && c.clip.name === name) {
      const frame = this.frame();
      this.play(name, frame, this.xNow, this.facingNow);
      if (p) this.queue(p.clip.name, p.at - c.v + frame, p.start);
    } else if (p && p.clip.name === name) {
      this.queue(name, p.at, p.start);
    } else if (c?.next?.clip.name === name) {
      c.next = null;
      this.release();
    }
  }

  dispose(): void {
    this.pause();
    this.pend = null;
    this.cur = null;
    for (const dec of this.decoders.values()) free(dec);
    this.decoders.clear();
    this.pictures.release();
    this.holder.remove();
    this.canvas.remove();
  }

  private run(): void {
    const c = this.cur;
    if (!c?.dec || this.paused || this.suspended) return;
    c.dec.playbackRate = this.rate * this.pairSlow;
    void c.dec.play().catch(() => undefined);
    this.stopCallback();
    this.callbackDec = c.dec;
    this.callbackId = c.dec.requestVideoFrameCallback((_, meta) => this.onFrame(c, meta));
    this.release();
  }

  private stopCallback(): void {
    if (this.callbackId !== null && this.callbackDec) this.callbackDec.cancelVideoFrameCallback(this.callbackId);
    this.callbackId = null;
    this.callbackDec = null;
  }

  private lapEnd(c: Current): number {
    return (c.lap + 1) * c.clip.frames;
  }

  private onFrame(c: Current, meta: FrameMeta): void {
    this.callbackId = null;
    this.callbackDec = null;
    if (this.cur !== c || !c.dec) return;
    const frames = c.clip.frames;
    const index = Math.max(0, Math.min(frames - 1, Math.round(meta.mediaTime * c.clip.fps)));
    c.v = c.lap * frames + index;
    const p = this.pend;
    if (p && c.v >= p.at) {
      this.trigger();
      return;
    }
    this.openNear();
    this.place(c);
    this.take(c);
    if (!c.clip.loop && index >= frames - 1 && !p) {
      this.onEnded(c.dec);
      return;
    }
    if (!this.paused) {
      this.callbackDec = c.dec;
      this.callbackId = c.dec.requestVideoFrameCallback((_, m) => this.onFrame(c, m));
    }
  }

  private trigger(): void {
    const p = this.pend;
    if (!p || !this.cur) return;
    if (!p.armed) {
      // The picture waits on screen until the next clip's decoder has its first picture.
      p.due = true;
      this.cur.dec?.pause();
      this.waitingSince ??= performance.now();
      this.openNear();
      return;
    }
    this.handOver();
  }

  private waited(): number {
    const ms = this.waitingSince === null ? 0 : performance.now() - this.waitingSince;
    this.waitingSince = null;
    return ms;
  }

  private logJoin(j: JoinRecord): void {
    this.joins.push(j);
    if (this.joins.length > JOINS_KEPT) this.joins.shift();
  }

  private handOver(): void {
    const p = this.pend;
    const c = this.cur;
    if (!p || !c || !p.dec) return;
    // A picture callback that came late still hands over at the junction; only a clip that
    // played out hands over from its end.
    const held = p.held;
    const at = held ? c.clip.frames : p.at;
    if (!held && c.v > p.at) this.late++;
    const pos = advance(this.geo, c.clip, c.originX, c.facing, at, p.clip);
    const waitMs = this.waited();
    this.pend = null;
    c.dec?.pause();
    this.stopCallback();
    const next: Current = { clip: p.clip, dec: p.dec, key: p.key, start: p.start, originX: originAt(this.geo, p.clip, pos.x, pos.facing, p.start), facing: pos.facing, lap: 0, v: p.start, shown: true, drawnV: -Infinity, next: null };
    this.cur = next;
    this.endedFor = null;
    this.place(next);
    this.take(next);
    this.run();
    this.logJoin({ from: c.clip.name, to: p.clip.name, plannedOut: p.at - 1, plannedIn: p.start, lastOut: c.drawnV, firstIn: p.start, waitMs, lap: false });
    const s: Switch = { from: c.clip.name, to: p.clip.name, fromFrame: at, toFrame: p.start, waitTicks: Math.round((waitMs * 60) / 1000), xAfter: pos.x, facingAfter: pos.facing, fromHeld: held };
    setTimeout(() => this.reports.switched(s), 0);
  }

  // A loop's next lap: its other decoder, sought to the first picture.
  private prepareLap(c: Current): void {
    const n: Take = { clip: c.clip, dec: null, key: this.freeKey(c.clip), start: 0, armed: false, due: false };
    c.next = n;
    this.armLap(c, n, this.decoder(n.key, c.clip));
  }

  private armLap(c: Current, n: Take, dec: FrameVideo): void {
    n.dec = dec;
    this.seek(dec, c.clip, n.start, () => {
      if (this.cur !== c || c.next !== n || n.dec !== dec) return;
      n.armed = true;
      if (n.due) this.lapOver(c);
    });
  }

  // The lap's last picture was up for its time: the next lap takes over at the loop's junction,
  // unless a queued clip does.
  private lapEnded(c: Current): void {
    const end = this.lapEnd(c);
    const p = this.pend;
    if (p && p.at <= end) {
      c.v = Math.max(c.v, end);
      this.trigger();
      return;
    }
    if (!c.next) this.prepareLap(c);
    const n = c.next!;
    if (!n.armed) {
      n.due = true;
      this.waitingSince ??= performance.now();
      return;
    }
    this.lapOver(c);
  }

  private lapOver(c: Current): void {
    const n = c.next;
    if (!n?.dec || this.cur !== c) return;
    const waitMs = this.waited();
    const out = c.dec;
    const outKey = c.key;
    this.stopCallback();
    out?.pause();
    const lastOut = c.drawnV;
    c.lap++;
    c.dec = n.dec;
    c.key = n.key;
    c.v = c.lap * c.clip.frames + n.start;
    c.next = null;
    this.place(c);
    this.take(c);
    this.logJoin({ from: c.clip.name, to: c.clip.name, plannedOut: c.v - 1, plannedIn: n.start, lastOut, firstIn: c.v, waitMs, lap: true });
    // The lap that ended rewinds on its own decoder to follow this one when its end is near
    // already; otherwise it is given back until then.
    if (out && this.nextLapNear(c)) {
      const again: Take = { clip: c.clip, dec: null, key: outKey, start: 0, armed: false, due: false };
      c.next = again;
      this.armLap(c, again, out);
    }
    this.run();
  }

  private onEnded(dec: FrameVideo): void {
    const c = this.cur;
    if (!c || c.dec !== dec) return;
    if (c.clip.loop) {
      this.lapEnded(c);
      return;
    }
    c.v = c.clip.frames - 1;
    if (this.pend) {
      this.pend.due = true;
      this.pend.held = true;
      if (this.pend.armed) this.handOver();
      else this.openNear();
      return;
    }
    if (this.endedFor === c.clip.name) return;
    this.endedFor = c.clip.name;
    const name = c.clip.name;
    setTimeout(() => this.reports.ended(name), 0);
  }

  private frame(): number {
    const c = this.cur!;
    return c.clip.loop ? ((Math.max(0, c.v) % c.clip.frames) + c.clip.frames) % c.clip.frames : Math.max(0, Math.min(c.clip.frames - 1, c.v));
  }

  private placed() {
    const c = this.cur;
    return c && c.shown ? { geo: this.geo, clip: c.clip, frame: this.frame(), x: this.xNow, facing: this.facingNow } : null;
  }
  shownFeet(): Span | null {
    const p = this.placed();
    return p ? feetOf(p) : null;
  }
  shownBody(): Span | null {
    const p = this.placed();
    return p ? bodyOf(p) : null;
  }
  shownBox(): Rect | null {
    const p = this.placed();
    if (!p || this.hidden || this.alpha <= 0) return null;
    const box = bodyBoxOf(p);
    if (!box || !this.span) return box;
    const x0 = Math.max(box.x0, this.span[0]);
    const x1 = Math.min(box.x1, this.span[1]);
    return x1 > x0 ? { ...box, x0, x1 } : null;
  }
  shows(): boolean {
    return !!this.cur?.shown;
  }

  // The canvas spans the layer's width and only the rows the bird's pictures can reach at this
  // layout, at the device pixel ratio, on the layer's pixel grid. Setting a canvas's size
  // reallocates its backing store even when the size is the same, so an unchanged size is left alone.
  size(width: number, height: number, dpr: number): void {
    this.sized = [width, height, dpr];
    this.dpr = dpr;
    const w = Math.round(width * dpr);
    const full = Math.round(height * dpr);
    const rows = drawnRows(this.sets, this.geo, this.footY);
    const top = rows ? Math.max(0, Math.min(full, Math.floor(rows[0] * dpr))) : 0;
    const bottom = rows ? Math.max(top, Math.min(full, Math.ceil(rows[1] * dpr))) : 0;
    this.topPx = top;
    this.canvas.style.top = `${top / dpr}px`;
    this.canvas.style.width = `${width}px`;
    this.canvas.style.height = `${(bottom - top) / dpr}px`;
    if (this.suspended) return;
    if (this.canvas.width !== w) this.canvas.width = w;
    if (this.canvas.height !== bottom - top) this.canvas.height = bottom - top;
    this.draw();
  }

  // The bird's place at the current clip's virtual frame.
  private place(c: Current): void {
    this.xNow = c.originX + c.facing * c.clip.root.at(Math.max(0, c.v)) * kOf(this.geo, c.clip);
    this.facingNow = c.facing;
  }

  // Takes the current decoder's picture and draws it once it is converted; until then, and when
  // the decoder has none, the canvas keeps the picture it shows.
  private take(c: Current): void {
    if (!c.dec) return;
    const at: Placement = { clip: c.clip, x: this.xNow, facing: c.facing };
    const v = c.v;
    this.pictures.take(c.dec, c.clip.premultiplied, () => {
      c.drawnV = Math.max(c.drawnV, v);
      this.shownAt = at;
      this.draw();
      this.drawn = Math.min(DRAWN_KEPT, this.drawn + 1);
      this.reports.picture();
      if (!this.firstShown) {
        this.firstShown = true;
        this.reports.firstPicture();
      }
    });
  }

  // Draws the last picture taken, where it belongs; with none taken yet the canvas is left alone.
  draw(): void {
    const pic = this.pictures.picture();
    const at = this.shownAt;
    if (!pic || !at || this.suspended) return;
    const ctx = this.canvas.getContext("2d");
    if (!ctx) return;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, this.canvas.width, this.canvas.height);
    if (!pic.box) return;
    const clip = at.clip;
    const k = kOf(this.geo, clip);
    const mx = at.x + clip.mirrorPx * k + at.facing * clip.offsetPx * k;
    const top = this.footY - (clip.footRow + clip.padTopPx) * k;
    ctx.save();
    ctx.setTransform(this.dpr, 0, 0, this.dpr, 0, 0 - this.topPx);
    if (this.span) {
      ctx.beginPath();
      ctx.rect(this.span[0], this.topPx / this.dpr, this.span[1] - this.span[0], this.canvas.height / this.dpr);
      ctx.clip();
    }
    ctx.translate(mx, top);
    ctx.scale(at.facing * k, k);
    // Into the sheet's box, only the part that holds the bird: the video may be encoded smaller
    // than the sheet's pixels.
    const sx = clip.width / pic.width;
    const sy = clip.heightPx / pic.height;
    const b = grown(pic.box, pic.width, pic.height);
    ctx.drawImage(pic.source, b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0, -clip.mirrorPx + b.x0 * sx, b.y0 * sy, (b.x1 - b.x0) * sx, (b.y1 - b.y0) * sy);
    // The cut to the span is this picture's alone.
    ctx.restore();
  }
}
