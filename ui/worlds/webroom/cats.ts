// One bird's player: a video decoder per clip key, hand-overs exact to the picture through the
// decoder's per-frame callback, and the picture drawn onto the bird's own canvas.
import { BANDS, bodyBoxOf, bodyOf, feetOf, filledBands, kOf, type Facing, type Geo, type Rect, type Span } from "./geometry";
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
// The measured bands hold the pixels from half opacity up; fainter ones (soft edges, the video's
// alpha) reach past them, in the generated clips by up to 12 sheet pixels.
export const EDGE_PX = 20;

export interface PlayerReports {
  switched(s: Switch): void;
  ended(clip: string): void;
  failed(clip: string, error: string): void;
  firstPicture(): void;
}

interface FrameMeta {
  mediaTime: number;
}
type FrameVideo = HTMLVideoElement & {
  requestVideoFrameCallback(cb: (now: number, meta: FrameMeta) => void): number;
  cancelVideoFrameCallback(id: number): void;
};

interface Current {
  clip: Clip;
  dec: FrameVideo;
  key: string;
  originX: number;
  facing: Facing;
  lap: number;
  lastIndex: number;
  v: number;
  shown: boolean;
}

interface Pending {
  clip: Clip;
  dec: FrameVideo;
  key: string;
  at: number;
  start: number;
  armed: boolean;
  due: boolean;
  // The current one-shot played out before the take-over frame came.
  held: boolean;
}

export interface JoinRecord {
  from: string;
  to: string;
  plannedOut: number;
  plannedIn: number;
  lastOut: number;
  firstIn: number;
  waitMs: number;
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

export class RoomCat implements BirdPlayer {
  readonly canvas: HTMLCanvasElement;
  private readonly holder: HTMLDivElement;
  private readonly decoders = new Map<string, FrameVideo>();
  private cur: Current | null = null;
  private pend: Pending | null = null;
  private xNow = 0;
  private facingNow: Facing = 1;
  private rate = 1;
  private pairSlow = 1;
  private alpha = 1;
  private paused = true;
  private hidden = false;
  private span: Span | null = null;
  private waitingSince: number | null = null;
  private callbackId: number | null = null;
  private endedFor: string | null = null;
  private firstShown = false;
  // The canvas's top in device pixels below the layer's.
  private topPx = 0;
  geo: Geo;
  footY = 0;
  dpr = 1;
  joins: JoinRecord[] = [];
  // Hand-overs whose take-over frame was passed before its picture callback came.
  late = 0;
  drawn = 0;

  constructor(readonly name: string, readonly sets: CatClips, readonly layer: HTMLElement, z: number, readonly base: string, private readonly reports: PlayerReports) {
    const doc = layer.ownerDocument;
    this.holder = doc.createElement("div");
    Object.assign(this.holder.style, { position: "absolute", width: `${HOLDER_W}px`, height: `${HOLDER_H}px`, opacity: "0", pointerEvents: "none", left: "0", top: "0", overflow: "hidden" });
    this.canvas = doc.createElement("canvas");
    this.canvas.className = "room-cat";
    Object.assign(this.canvas.style, { position: "absolute", left: "0", top: "0", pointerEvents: "none", zIndex: String(z) });
    layer.append(this.holder, this.canvas);
    this.geo = { scale: 1, groundY: 0, extents: sets.measureTables };
  }

  private decoder(key: string, clip: Clip): FrameVideo {
    let dec = this.decoders.get(key);
    if (!dec) {
      dec = this.layer.ownerDocument.createElement("video") as FrameVideo;
      dec.muted = true;
      dec.playsInline = true;
      dec.preload = "auto";
      dec.loop = clip.loop;
      dec.src = this.base + clip.file;
      dec.addEventListener("error", () => this.reports.failed(clip.name, decodeError(dec!)));
      dec.addEventListener("ended", () => this.onEnded(dec!));
      this.holder.append(dec);
      this.decoders.set(key, dec);
    }
    dec.playbackRate = this.rate * this.pairSlow;
    return dec;
  }

  // A clip that follows itself takes the other of its two decoders.
  private keyFor(clip: Clip): string {
    return this.cur?.clip === clip && this.cur.key === clip.name ? `${clip.name}#2` : clip.name;
  }

  private seek(dec: FrameVideo, clip: Clip, frame: number, then: () => void): void {
    const done = () => {
      dec.removeEventListener("seeked", done);
      then();
    };
    dec.addEventListener("seeked", done);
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

  play(name: string, start: number, x: number, facing: Facing): void {
    const clip = this.sets.clip(name);
    if (!clip) return;
    this.dropPending();
    this.stopCallback();
    const key = this.keyFor(clip);
    const dec = this.decoder(key, clip);
    this.cur?.dec.pause();
    const origin = originAt(this.geo, clip, x, facing, start);
    this.cur = { clip, dec, key, originX: origin, facing, lap: 0, lastIndex: start, v: start - 1, shown: false };
    this.endedFor = null;
    this.xNow = x;
    this.facingNow = facing;
    const cur = this.cur;
    this.seek(dec, clip, start, () => {
      if (this.cur !== cur) return;
      cur.v = start;
      cur.shown = true;
      this.draw();
      this.run();
    });
    this.release();
  }

  queue(name: string, at: number, start: number): boolean {
    const clip = this.sets.clip(name);
    if (!clip || !this.cur) return false;
    this.dropPending();
    const key = this.keyFor(clip);
    const dec = this.decoder(key, clip);
    dec.pause();
    const held = this.holdingLastPicture();
    const p: Pending = { clip, dec, key, at, start, armed: false, due: held, held };
    this.pend = p;
    // A clip queued over another leaves no idle decoder behind, even while no hand-over comes.
    this.release();
    this.seek(dec, clip, start, () => {
      if (this.pend !== p) return;
      p.armed = true;
      if (p.due) this.handOver();
    });
    return true;
  }

  cancelQueued(): void {
    this.dropPending();
    this.release();
    // A clip that waited for the dropped one plays on.
    if (this.waitingSince !== null) {
      this.waitingSince = null;
      this.run();
    }
  }

  private dropPending(): void {
    const p = this.pend;
    this.pend = null;
    if (p && p.dec !== this.cur?.dec) p.dec.pause();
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
    if (this.cur) this.cur.dec.playbackRate = this.rate * this.pairSlow;
  }

  pause(): void {
    this.paused = true;
    this.cur?.dec.pause();
    this.stopCallback();
  }
  resume(): void {
    this.paused = false;
    if (this.cur?.shown && this.waitingSince === null) this.run();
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

  // Decoders neither current nor pending are stopped and removed.
  release(): void {
    for (const [key, dec] of this.decoders) {
      if (key === this.cur?.key || key === this.pend?.key) continue;
      dec.pause();
      dec.removeAttribute("src");
      dec.load();
      dec.remove();
      this.decoders.delete(key);
    }
  }

  setZ(z: number): void {
    this.canvas.style.zIndex = String(z);
  }

  // Moves the bird with the perch's left end.
  shift(dx: number): void {
    if (this.cur) this.cur.originX += dx;
    this.xNow += dx;
    this.draw();
  }

  // A fresh decoder for a clip whose decoder failed, from the picture it was at.
  retry(name: string): void {
    for (const key of [name, `${name}#2`]) {
      const dec = this.decoders.get(key);
      if (!dec) continue;
      dec.removeAttribute("src");
      dec.remove();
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
    }
  }

  dispose(): void {
    this.pause();
    this.pend = null;
    this.cur = null;
    this.release();
    for (const dec of this.decoders.values()) {
      dec.pause();
      dec.removeAttribute("src");
      dec.remove();
    }
    this.decoders.clear();
    this.holder.remove();
    this.canvas.remove();
  }

  private run(): void {
    const c = this.cur;
    if (!c || this.paused) return;
    void c.dec.play().catch(() => undefined);
    this.stopCallback();
    this.callbackId = c.dec.requestVideoFrameCallback((_, meta) => this.onFrame(c, meta));
  }

  private stopCallback(): void {
    if (this.callbackId !== null && this.cur) this.cur.dec.cancelVideoFrameCallback(this.callbackId);
    this.callbackId = null;
  }

  private onFrame(c: Current, meta: FrameMeta): void {
    this.callbackId = null;
    if (this.cur !== c) return;
    const frames = c.clip.frames;
    const index = Math.max(0, Math.min(frames - 1, Math.round(meta.mediaTime * c.clip.fps)));
    if (c.clip.loop && index < c.lastIndex) c.lap++;
    c.lastIndex = index;
    c.v = c.lap * frames + index;
    const p = this.pend;
    if (p && c.v >= p.at) {
      this.trigger();
      return;
    }
    this.draw();
    if (!c.clip.loop && index >= frames - 1 && !p) {
      this.onEnded(c.dec);
      return;
    }
    if (!this.paused) this.callbackId = c.dec.requestVideoFrameCallback((_, m) => this.onFrame(c, m));
  }

  private trigger(): void {
    const p = this.pend;
    if (!p || !this.cur) return;
    if (!p.armed) {
      // The picture waits on screen until the next clip's decoder has its first picture.
      p.due = true;
      this.cur.dec.pause();
      this.waitingSince ??= performance.now();
      return;
    }
    this.handOver();
  }

  private handOver(): void {
    const p = this.pend;
    const c = this.cur;
    if (!p || !c) return;
    // A picture callback that came late still hands over at the junction; only a clip that
    // played out hands over from its end.
    const held = p.held;
    const at = held ? c.clip.frames : p.at;
    if (!held && c.v > p.at) this.late++;
    const pos = advance(this.geo, c.clip, c.originX, c.facing, at, p.clip);
    const waitMs = this.waitingSince === null ? 0 : performance.now() - this.waitingSince;
    this.waitingSince = null;
    this.pend = null;
    c.dec.pause();
    this.stopCallback();
    this.cur = { clip: p.clip, dec: p.dec, key: p.key, originX: originAt(this.geo, p.clip, pos.x, pos.facing, p.start), facing: pos.facing, lap: 0, lastIndex: p.start, v: p.start, shown: true };
    this.endedFor = null;
    this.draw();
    this.run();
    this.joins.push({ from: c.clip.name, to: p.clip.name, plannedOut: p.at - 1, plannedIn: p.start, lastOut: c.v, firstIn: p.start, waitMs });
    if (this.joins.length > JOINS_KEPT) this.joins.shift();
    const s: Switch = { from: c.clip.name, to: p.clip.name, fromFrame: at, toFrame: p.start, waitTicks: Math.round((waitMs * 60) / 1000), xAfter: pos.x, facingAfter: pos.facing, fromHeld: held };
    setTimeout(() => this.reports.switched(s), 0);
  }

  private onEnded(dec: FrameVideo): void {
    const c = this.cur;
    if (!c || c.dec !== dec || c.clip.loop) return;
    c.v = c.clip.frames - 1;
    if (this.pend) {
      this.pend.due = true;
      this.pend.held = true;
      if (this.pend.armed) this.handOver();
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
    this.dpr = dpr;
    const w = Math.round(width * dpr);
    const full = Math.round(height * dpr);
    const rows = drawnRows(this.sets, this.geo, this.footY);
    const top = rows ? Math.max(0, Math.min(full, Math.floor(rows[0] * dpr))) : 0;
    const bottom = rows ? Math.max(top, Math.min(full, Math.ceil(rows[1] * dpr))) : 0;
    this.topPx = top;
    if (this.canvas.width !== w) this.canvas.width = w;
    if (this.canvas.height !== bottom - top) this.canvas.height = bottom - top;
    this.canvas.style.top = `${top / dpr}px`;
    this.canvas.style.width = `${width}px`;
    this.canvas.style.height = `${(bottom - top) / dpr}px`;
    this.draw();
  }

  draw(): void {
    const ctx = this.canvas.getContext("2d");
    const c = this.cur;
    if (c) {
      this.xNow = c.originX + c.facing * c.clip.root.at(Math.max(0, c.v)) * kOf(this.geo, c.clip);
      this.facingNow = c.facing;
    }
    if (!ctx) return;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, this.canvas.width, this.canvas.height);
    if (!c || !c.shown || c.dec.readyState < 2) return;
    const clip = c.clip;
    const k = kOf(this.geo, clip);
    const mx = this.xNow + clip.mirrorPx * k + c.facing * clip.offsetPx * k;
    const top = this.footY - (clip.footRow + clip.padTopPx) * k;
    ctx.setTransform(this.dpr, 0, 0, this.dpr, 0, 0 - this.topPx);
    if (this.span) {
      ctx.beginPath();
      ctx.rect(this.span[0], this.topPx / this.dpr, this.span[1] - this.span[0], this.canvas.height / this.dpr);
      ctx.clip();
    }
    ctx.translate(mx, top);
    ctx.scale(c.facing * k, k);
    // Into the sheet's box: the video may be encoded smaller than the sheet's pixels.
    ctx.drawImage(c.dec, -clip.mirrorPx, 0, clip.width, clip.heightPx);
    this.drawn = Math.min(DRAWN_KEPT, this.drawn + 1);
    if (!this.firstShown) {
      this.firstShown = true;
      this.reports.firstPicture();
    }
  }
}
