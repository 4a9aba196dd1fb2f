// A bird's picture, taken from its decoder's planes. Drawing a video (or a frame or bitmap made
// from one) into a canvas makes the browser keep a decoded copy of every picture in shared memory
// that it never gives back while the page lives: hundreds of megabytes within seconds. The player
// converts each picture itself into one buffer of its own and draws from that.

export interface Box {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

export interface PlaneLayout {
  offset: number;
  stride: number;
}

// Decoded planes as a frame copies them out: Y, U, V and, for I420A, alpha.
export interface Planes {
  format: string;
  width: number;
  height: number;
  data: Uint8Array;
  layout: readonly PlaneLayout[];
}

const table = (f: (i: number) => number) => Int32Array.from({ length: 256 }, (_, i) => Math.round(f(i)));
// BT.601 with limited range in 8-bit fixed point, as the browser draws these clips (they name no
// colour space): 1.164 (Y − 16), and the colour differences' shares of red, green and blue.
const Y_OF = table((y) => (y - 16) * 298 + 128);
const RV = table((v) => (v - 128) * 409);
const GU = table((u) => (u - 128) * -100);
const GV = table((v) => (v - 128) * -208);
const BU = table((u) => (u - 128) * 516);
// 255 / a in 8-bit fixed point, to take a premultiplied colour back to a straight one.
const UNPREMUL = Int32Array.from({ length: 256 }, (_, a) => (a ? Math.round((255 * 256) / a) : 0));

const clamp = (n: number) => (n < 0 ? 0 : n > 255 ? 255 : n);

/**
 * Converts I420 or I420A planes into straight RGBA pixels (one little-endian word each, as
 * ImageData holds them) and answers the box of the pixels that are not fully transparent, or null
 * when none is. A premultiplied source's colour is divided by its alpha.
 */
export function planesToRgba(p: Planes, out: Uint32Array, premultiplied: boolean): Box | null {
  const { width: w, height: h, data } = p;
  const [yl, ul, vl, al] = p.layout as [PlaneLayout, PlaneLayout, PlaneLayout, PlaneLayout?];
  const alpha = p.format === "I420A" && al !== undefined;
  let x0 = w;
  let x1 = -1;
  let y0 = -1;
  let y1 = -1;
  for (let y = 0; y < h; y++) {
    const yo = yl.offset + y * yl.stride;
    const uo = ul.offset + (y >> 1) * ul.stride;
    const vo = vl.offset + (y >> 1) * vl.stride;
    const ao = alpha ? al.offset + y * al.stride : 0;
    let o = y * w;
    let first = -1;
    let last = -1;
    for (let x = 0; x < w; x++, o++) {
      const a = alpha ? data[ao + x]! : 255;
      if (a === 0) {
        out[o] = 0;
        continue;
      }
      if (first < 0) first = x;
      last = x;
      const u = data[uo + (x >> 1)]!;
      const v = data[vo + (x >> 1)]!;
      const l = Y_OF[data[yo + x]!]!;
      let r = clamp((l + RV[v]!) >> 8);
      let g = clamp((l + GU[u]! + GV[v]!) >> 8);
      let b = clamp((l + BU[u]!) >> 8);
      if (premultiplied && a < 255) {
        const k = UNPREMUL[a]!;
        r = clamp((r * k) >> 8);
        g = clamp((g * k) >> 8);
        b = clamp((b * k) >> 8);
      }
      out[o] = ((a << 24) | (b << 16) | (g << 8) | r) >>> 0;
    }
    if (first < 0) continue;
    if (y0 < 0) y0 = y;
    y1 = y;
    if (first < x0) x0 = first;
    if (last > x1) x1 = last;
  }
  return y0 < 0 ? null : { x0, y0, x1: x1 + 1, y1: y1 + 1 };
}

export function unionBox(a: Box | null, b: Box | null): Box | null {
  if (!a) return b;
  if (!b) return a;
  return { x0: Math.min(a.x0, b.x0), y0: Math.min(a.y0, b.y0), x1: Math.max(a.x1, b.x1), y1: Math.max(a.y1, b.y1) };
}

// The box grown by a pixel each way inside w × h, so that smoothing at its edge samples only
// transparent pixels beyond it.
export function grown(b: Box, w: number, h: number): Box {
  return { x0: Math.max(0, b.x0 - 1), y0: Math.max(0, b.y0 - 1), x1: Math.min(w, b.x1 + 1), y1: Math.min(h, b.y1 + 1) };
}

/** The last picture a player took: what to draw from, and the part of it that shows anything. */
export interface Picture {
  source: CanvasImageSource;
  width: number;
  height: number;
  box: Box | null;
}

export interface PictureStore {
  // Takes the decoder's current picture; `done` runs once it is the one to draw, never when a
  // later one overtook it or none could be taken.
  take(video: HTMLVideoElement, premultiplied: boolean, done: () => void): void;
  picture(): Picture | null;
  // Gives back the buffers; the next take makes them again.
  release(): void;
}

interface FrameLike {
  readonly format: string | null;
  readonly visibleRect: { width: number; height: number } | null;
  allocationSize(): number;
  copyTo(dest: Uint8Array): Promise<PlaneLayout[]>;
  close(): void;
}
type FrameMaker = new (source: HTMLVideoElement) => FrameLike;

/** The store the page uses: each picture copied out of the decoder and converted here. */
export class PlanePictures implements PictureStore {
  private scratch: HTMLCanvasElement | null = null;
  private image: ImageData | null = null;
  private words: Uint32Array | null = null;
  private free: Uint8Array[] = [];
  private box: Box | null = null;
  private taken = 0;
  private shown = 0;
  private generation = 0;

  constructor(private readonly doc: Document, private readonly frames: FrameMaker | undefined = (globalThis as { VideoFrame?: FrameMaker }).VideoFrame) {}

  take(video: HTMLVideoElement, premultiplied: boolean, done: () => void): void {
    const seq = ++this.taken;
    const generation = this.generation;
    if (!this.frames) {
      this.drawDirect(video, seq, done);
      return;
    }
    let frame: FrameLike;
    try {
      frame = new this.frames(video);
    } catch {
      return;
    }
    const rect = frame.visibleRect;
    const format = frame.format ?? "";
    if (!rect || (format !== "I420A" && format !== "I420")) {
      frame.close();
      this.drawDirect(video, seq, done);
      return;
    }
    const size = frame.allocationSize();
    const buf = this.free.find((b) => b.byteLength === size) ?? new Uint8Array(size);
    this.free = this.free.filter((b) => b !== buf);
    frame.copyTo(buf).then(
      (layout) => {
        frame.close();
        if (generation !== this.generation) return;
        const ctx = seq > this.shown ? this.target(rect.width, rect.height) : null;
        if (ctx) {
          this.shown = seq;
          const box = planesToRgba({ format, width: rect.width, height: rect.height, data: buf, layout }, this.words!, premultiplied);
          // Only what changed goes into the scratch canvas: the pixels outside both boxes stay clear.
          const dirty = unionBox(this.box, box);
          this.box = box;
          if (dirty) ctx.putImageData(this.image!, 0, 0, dirty.x0, dirty.y0, dirty.x1 - dirty.x0, dirty.y1 - dirty.y0);
        }
        this.free.push(buf);
        if (ctx) done();
      },
      () => frame.close(),
    );
  }

  // Without frames to copy from, the browser draws the picture itself.
  private drawDirect(video: HTMLVideoElement, seq: number, done: () => void): void {
    const w = video.videoWidth;
    const h = video.videoHeight;
    const ctx = w > 0 && h > 0 ? this.target(w, h) : null;
    if (!ctx) return;
    this.shown = seq;
    ctx.clearRect(0, 0, w, h);
    ctx.drawImage(video, 0, 0, w, h);
    this.box = { x0: 0, y0: 0, x1: w, y1: h };
    done();
  }

  private target(w: number, h: number): CanvasRenderingContext2D | null {
    if (!this.scratch || this.scratch.width !== w || this.scratch.height !== h) {
      this.scratch ??= this.doc.createElement("canvas");
      this.scratch.width = w;
      this.scratch.height = h;
      this.box = null;
      const ctx = this.scratch.getContext("2d");
      if (!ctx) return null;
      this.image = ctx.createImageData(w, h);
      this.words = new Uint32Array(this.image.data.buffer);
    }
    return this.scratch.getContext("2d");
  }

  picture(): Picture | null {
    const s = this.scratch;
    return s && this.shown > 0 ? { source: s, width: s.width, height: s.height, box: this.box } : null;
  }

  release(): void {
    this.generation++;
    if (this.scratch) {
      this.scratch.width = 0;
      this.scratch.height = 0;
    }
    this.scratch = null;
    this.image = null;
    this.words = null;
    this.free = [];
    this.box = null;
    this.shown = 0;
    this.taken = 0;
  }
}
