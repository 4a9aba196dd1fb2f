import { describe, expect, it } from "vitest";
import { PlanePictures, planesToRgba, type PlaneLayout, type Planes } from "./picture";

// A 4 × 2 picture whose rows carry padding: Y and alpha rows of 6 bytes, chroma rows of 3.
function fixture(alpha: number[] | null, lumas: number[], chroma: [number, number][]): Planes {
  const w = 4;
  const h = 2;
  const data = new Uint8Array(6 * h + 3 + 3 + (alpha ? 6 * h : 0)).fill(99);
  const layout: PlaneLayout[] = [{ offset: 0, stride: 6 }, { offset: 12, stride: 3 }, { offset: 15, stride: 3 }];
  lumas.forEach((y, i) => (data[(i >> 2) * 6 + (i & 3)] = y));
  chroma.forEach(([u, v], i) => {
    data[12 + i] = u;
    data[15 + i] = v;
  });
  if (alpha) {
    layout.push({ offset: 18, stride: 6 });
    alpha.forEach((a, i) => (data[18 + (i >> 2) * 6 + (i & 3)] = a));
  }
  return { format: alpha ? "I420A" : "I420", width: w, height: h, data, layout };
}

const rgba = (out: Uint32Array) => [...new Uint8Array(out.buffer)].reduce<number[][]>((px, b, i) => (i % 4 ? px.at(-1)!.push(b) : px.push([b]), px), []);

describe("planesToRgba", () => {
  // Black and white share the first chroma sample, red the second; a half-covered grey stored
  // premultiplied (64 for 128 at half alpha) sits under the first.
  const lumas = [16, 235, 81, 81, 16, 71, 81, 81];
  const chroma: [number, number][] = [[128, 128], [90, 240]];
  const alpha = [255, 255, 0, 255, 0, 128, 0, 0];

  it.each([
    ["straight", false, [0, 0, 0, 255], [64, 64, 64, 128]],
    ["premultiplied", true, [0, 0, 0, 255], [127, 127, 127, 128]],
  ])("turns BT.601 planes with alpha into RGBA: %s colour", (_, premultiplied, black, edge) => {
    const out = new Uint32Array(8).fill(0xdeadbeef);
    const box = planesToRgba(fixture(alpha, lumas, chroma), out, premultiplied);
    expect(rgba(out)).toEqual([black, [255, 255, 255, 255], [0, 0, 0, 0], [255, 0, 0, 255], [0, 0, 0, 0], edge, [0, 0, 0, 0], [0, 0, 0, 0]]);
    expect(box).toEqual({ x0: 0, y0: 0, x1: 4, y1: 2 });
  });

  it("answers the box of the pixels that show anything, and none for a clear picture", () => {
    const out = new Uint32Array(8).fill(7);
    expect(planesToRgba(fixture([0, 0, 0, 0, 0, 0, 9, 0], lumas, chroma), out, false)).toEqual({ x0: 2, y0: 1, x1: 3, y1: 2 });
    expect(planesToRgba(fixture(new Array(8).fill(0), lumas, chroma), out, false)).toBeNull();
    expect([...out]).toEqual(new Array(8).fill(0));
  });

  it("takes a picture without alpha as opaque", () => {
    const out = new Uint32Array(8);
    expect(planesToRgba(fixture(null, lumas, chroma), out, true)).toEqual({ x0: 0, y0: 0, x1: 4, y1: 2 });
    expect(rgba(out).map((p) => p[3])).toEqual(new Array(8).fill(255));
    expect(rgba(out)[4]).toEqual([0, 0, 0, 255]);
  });
});

// Frames made of a video's planes, whose copies finish when the test says so.
class FakeFrame {
  static made: FakeFrame[] = [];
  static auto = true;
  closed = false;
  private finish: (() => void) | null = null;
  readonly planes: Planes;
  constructor(video: { planes: Planes | null }) {
    if (!video.planes) throw new Error("InvalidStateError: no picture");
    this.planes = video.planes;
    FakeFrame.made.push(this);
  }
  get format() {
    return this.planes.format;
  }
  get visibleRect() {
    return { width: this.planes.width, height: this.planes.height };
  }
  allocationSize() {
    return this.planes.data.length;
  }
  copyTo(dest: Uint8Array): Promise<PlaneLayout[]> {
    return new Promise((resolve) => {
      this.finish = () => {
        dest.set(this.planes.data);
        resolve([...this.planes.layout]);
      };
      if (FakeFrame.auto) this.finish();
    });
  }
  complete() {
    this.finish?.();
  }
  close() {
    this.closed = true;
  }
}

function store() {
  const puts: unknown[][] = [];
  const draws: unknown[][] = [];
  const canvas = {
    width: 0,
    height: 0,
    getContext: () => ({
      createImageData: (w: number, h: number) => ({ data: new Uint8ClampedArray(w * h * 4) }),
      putImageData: (...args: unknown[]) => void puts.push(args.slice(1)),
      clearRect() {},
      drawImage: (...args: unknown[]) => void draws.push(args),
    }),
  };
  const doc = { createElement: () => canvas } as unknown as Document;
  FakeFrame.made = [];
  FakeFrame.auto = true;
  const pictures = new PlanePictures(doc, FakeFrame as never);
  return { pictures, canvas, puts, draws };
}

const tick = () => new Promise((r) => setTimeout(r, 0));
const video = (planes: Planes | null, size = [4, 2]) => ({ planes, videoWidth: size[0], videoHeight: size[1] }) as unknown as HTMLVideoElement;
const lumas = new Array(8).fill(126);
const gray: [number, number][] = [[128, 128], [128, 128]];

describe("PlanePictures", () => {
  it("keeps the newest picture, puts only what changed, and closes every frame", async () => {
    const { pictures, canvas, puts } = store();
    const done: string[] = [];
    pictures.take(video(fixture([0, 255, 0, 0, 0, 0, 0, 0], lumas, gray)), false, () => done.push("a"));
    await tick();
    expect(pictures.picture()).toMatchObject({ source: canvas, width: 4, height: 2, box: { x0: 1, y0: 0, x1: 2, y1: 1 } });
    pictures.take(video(fixture([0, 0, 0, 0, 0, 0, 0, 255], lumas, gray)), false, () => done.push("b"));
    await tick();
    expect(done).toEqual(["a", "b"]);
    // The second put covers where the bird was and where it is.
    expect(puts).toEqual([[0, 0, 1, 0, 1, 1], [0, 0, 1, 0, 3, 2]]);
    expect(FakeFrame.made.every((f) => f.closed)).toBe(true);
  });

  it("drops a picture that a later one overtook, and keeps the last one while a decoder has none", async () => {
    const { pictures } = store();
    FakeFrame.auto = false;
    const done: string[] = [];
    pictures.take(video(fixture(new Array(8).fill(255), lumas, gray)), false, () => done.push("old"));
    pictures.take(video(fixture([255, 0, 0, 0, 0, 0, 0, 0], lumas, gray)), false, () => done.push("new"));
    FakeFrame.made[1]!.complete();
    FakeFrame.made[0]!.complete();
    await tick();
    pictures.take(video(null), false, () => done.push("none"));
    await tick();
    expect(done).toEqual(["new"]);
    expect(pictures.picture()?.box).toEqual({ x0: 0, y0: 0, x1: 1, y1: 1 });
    expect(FakeFrame.made.every((f) => f.closed)).toBe(true);
  });

  it("lets the browser draw a picture of a layout it cannot read", async () => {
    const { pictures, canvas, draws } = store();
    const v = video({ ...fixture(null, lumas, gray), format: "NV12" }, [8, 6]);
    let done = 0;
    pictures.take(v, false, () => done++);
    await tick();
    expect([done, canvas.width, canvas.height]).toEqual([1, 8, 6]);
    expect(draws).toEqual([[v, 0, 0, 8, 6]]);
    expect(pictures.picture()?.box).toEqual({ x0: 0, y0: 0, x1: 8, y1: 6 });
  });

  it("gives its pixels back on release, and a copy still on its way is dropped", async () => {
    const { pictures, canvas } = store();
    pictures.take(video(fixture(new Array(8).fill(255), lumas, gray)), false, () => undefined);
    await tick();
    FakeFrame.auto = false;
    let late = 0;
    pictures.take(video(fixture(new Array(8).fill(255), lumas, gray)), false, () => late++);
    pictures.release();
    FakeFrame.made[1]!.complete();
    await tick();
    expect([late, canvas.width, canvas.height, pictures.picture()]).toEqual([0, 0, 0, null]);
  });
});
