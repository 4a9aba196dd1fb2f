import { describe, expect, it, vi } from "vitest";
import { startStripHit } from "./stripHit";
import { hitIndex, rectsChanged, toWire, type Rect } from "./stripHitMap";

const r = (x: number, y: number, w: number, h: number): Rect => ({ x, y, w, h });

describe("hitIndex", () => {
  const rects = [r(0, 0, 10, 10), null, r(5, 5, 10, 10), r(0, 0, Number.NaN, 5), r(30, 0, 0, 10)];
  it.each([
    ["inside the first", 2, 2, 0],
    ["x + w is outside", 10, 2, -1],
    ["y + h is outside", 2, 15, -1],
    ["the left edge is inside", 5, 5, 2],
    ["an overlap goes to the last", 7, 7, 2],
    ["a NaN point gives -1", Number.NaN, 2, -1],
    ["an infinite point gives -1", Infinity, 2, -1],
    ["an empty rectangle holds nothing", 30, 5, -1],
  ])("%s", (_, x, y, want) => {
    expect(hitIndex(rects, x, y)).toBe(want);
  });
});

describe("the wire and changes", () => {
  it("sends unusable rectangles as zeros", () => {
    expect(toWire([r(1, 2, 3, 4), null, r(0, 0, -1, 2)])).toEqual([[1, 2, 3, 4], [0, 0, 0, 0], [0, 0, 0, 0]]);
  });
  it.each([
    ["the same", [r(0, 0, 10, 10)], [r(0, 0, 10, 10)], false],
    ["moved by 1 px", [r(0, 0, 10, 10)], [r(1, 0, 10, 11)], false],
    ["moved by more", [r(0, 0, 10, 10)], [r(1.5, 0, 10, 10)], true],
    ["another length", [r(0, 0, 10, 10)], [], true],
    ["usability changed", [r(0, 0, 10, 10)], [null], true],
    ["both unusable", [null], [r(0, 0, 0, 0)], false],
  ])("%s", (_, a, b, want) => {
    expect(rectsChanged(a, b)).toBe(want);
  });
});

function harness(rects: () => (Rect | null)[]) {
  const sent: number[][][] = [];
  const seen: string[] = [];
  let tick = () => {};
  let shell: (v: unknown) => void = () => {};
  const target = new EventTarget();
  const stop = startStripHit(
    { rects, enter: (i) => seen.push(`enter ${i}`), leave: (i) => seen.push(`leave ${i}`), click: (i) => seen.push(`click ${i}`) },
    {
      send: async (x) => void sent.push(x),
      listenHit: (h) => ((shell = h), () => (shell = () => {})),
      every: (_ms, fn) => ((tick = fn), () => (tick = () => {})),
      target,
      log: vi.fn(),
    },
  );
  const mouse = (type: string, x: number, y: number) => target.dispatchEvent(Object.assign(new Event(type), { clientX: x, clientY: y }));
  return { sent, seen, tick: () => tick(), shell: (v: unknown) => shell(v), target, mouse, stop };
}

describe("startStripHit", () => {
  it("sends at once, again only on a change, and an empty list once on stop", () => {
    let list: (Rect | null)[] = [r(0, 0, 10, 10)];
    const h = harness(() => list);
    h.tick();
    expect(h.sent).toEqual([[[0, 0, 10, 10]]]);
    list = [r(20, 0, 10, 10)];
    h.tick();
    expect(h.sent).toHaveLength(2);
    h.stop();
    h.stop();
    expect(h.sent.at(-1)).toEqual([]);
    expect(h.sent).toHaveLength(3);
  });

  it("treats a failing source as no rectangles", () => {
    const h = harness(() => {
      throw new Error("gone");
    });
    expect(h.sent).toEqual([[]]);
  });

  it("follows the mouse and the shell, and ends hover when the rectangle goes", () => {
    let list: (Rect | null)[] = [r(0, 0, 10, 10), r(20, 0, 10, 10)];
    const h = harness(() => list);
    h.mouse("mousemove", 5, 5);
    h.mouse("mousemove", 25, 5);
    h.mouse("click", 25, 5);
    h.mouse("mouseleave", 0, 0);
    h.shell(0);
    h.shell(1); // something is hovered already: the shell does not move it
    h.shell(-1);
    h.shell(7); // no such rectangle
    h.shell(1);
    list = [r(0, 0, 10, 10)];
    h.tick();
    expect(h.seen).toEqual(["enter 0", "leave 0", "enter 1", "click 1", "leave 1", "enter 0", "leave 0", "enter 1", "leave 1"]);
  });

  it("swallows a callback's exception", () => {
    const log = vi.fn();
    const target = new EventTarget();
    startStripHit(
      { rects: () => [r(0, 0, 10, 10)], enter: () => { throw new Error("boom"); }, leave: () => {} },
      { send: async () => null, listenHit: () => () => {}, every: () => () => {}, target, log },
    );
    target.dispatchEvent(Object.assign(new Event("mousemove"), { clientX: 1, clientY: 1 }));
    expect(log).toHaveBeenCalledWith("stripHit", expect.any(Error));
  });
});
