import { describe, expect, it } from "vitest";
import { revealShift } from "./reveal";

describe("revealing an element in its scroll box", () => {
  const box = { top: 30, bottom: 769 };
  it.each([
    ["inside", { top: 100, bottom: 160 }, 0],
    ["touching both edges", { top: 30, bottom: 769 }, 0],
    ["below by half a pixel", { top: 706.92, bottom: 769.48 }, 1],
    ["below the fold", { top: 900, bottom: 962.4 }, 194],
    ["above by a fraction", { top: 29.6, bottom: 90 }, -1],
    ["far above", { top: -400.5, bottom: -300 }, -431],
    ["taller than the box: its top first", { top: 100.7, bottom: 1000 }, 70],
  ])("%s", (_, el, shift) => expect(revealShift(el, box)).toBe(shift));
});
