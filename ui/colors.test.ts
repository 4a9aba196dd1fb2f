import { describe, expect, it } from "vitest";
import { levelRgb, paceRgb, trackTint } from "./colors";

describe("pace colours", () => {
  it.each([
    [0.5, "rgb(229,123,50)"], [-1, "rgb(52,199,120)"], [-0.3, "rgb(52,199,120)"], [-5, "rgb(52,199,120)"],
    [0, "rgb(235,190,45)"], [1, "rgb(224,56,56)"], [2, "rgb(224,56,56)"], [Number.NaN, "rgb(224,56,56)"],
  ])("pace %s is %s", (p, want) => expect(paceRgb(p)).toBe(want));

  it.each([[75, "rgb(52,199,120)"], [50, "rgb(235,190,45)"], [25, "rgb(229,123,50)"], [150, "rgb(52,199,120)"]])(
    "level %s is %s",
    (level, want) => expect(levelRgb(level)).toBe(want),
  );

  it("tints a track at alpha 0.3", () => expect(trackTint("rgb(224,56,56)")).toBe("rgba(224,56,56,0.3)"));
});
