import { describe, expect, it } from "vitest";
import { DEFAULT_DIALS, nextBand, plainBand, type Band } from "./engine";

describe("plain bands", () => {
  it.each<[number, Band]>([
    [-3, "empty"], [0, "empty"], [0.1, "critical"], [5, "critical"], [5.01, "low"], [20, "low"], [20.5, "normal"],
    [50, "normal"], [50.5, "ready"], [100, "ready"],
  ])("%s %% is %s", (pct, band) => expect(plainBand(pct, DEFAULT_DIALS)).toBe(band));
});

describe("bands with a margin on the way up", () => {
  it.each<[Band | null, number, Band]>([
    [null, 20, "low"],
    [null, 20.5, "normal"],
    [null, 50.5, "ready"],
    ["normal", 20.5, "normal"],
    ["normal", 19, "low"], // down at once
    ["ready", 3, "critical"],
    ["low", 21, "low"],
    ["low", 23, "low"],
    ["low", 23.1, "normal"],
    ["low", 23.5, "normal"],
    ["low", 60, "ready"], // a jump lands on the held band, not one step up
    ["normal", 52, "normal"],
    ["normal", 53.5, "ready"],
    ["empty", 1, "critical"],
    ["empty", 0.01, "critical"],
    ["empty", 0, "empty"],
    ["empty", 30, "normal"],
    ["critical", 7, "critical"],
    ["critical", 8.5, "low"],
  ])("from %s, %s %% gives %s", (prev, pct, band) => expect(nextBand(prev, pct, DEFAULT_DIALS)).toBe(band));

  it("uses the default dials when none are given", () => {
    expect(nextBand("low", 23.1)).toBe("normal");
  });
});
