import { describe, expect, it } from "vitest";
import { drawGust, drawSway, gustAngle, gustLength, lampLevel, quietMs, swayAngle, swayLength, type Gust, type Sway } from "./stageMotion";

const at = (h: number, m: number) => new Date(2026, 11, 31, h, m, 0);

describe("lampLevel", () => {
  it.each([
    [17, 10, 0.5],
    [23, 0, 1],
    [5, 30, 1],
    [5, 50, 0.5],
    [6, 0, 0],
    [12, 0, 0],
    [16, 59, 0],
    [17, 20, 1],
    [0, 0, 1],
  ])("at %i:%i is %f", (h, m, want) => {
    expect(lampLevel(at(h, m))).toBeCloseTo(want, 6);
  });

  it("fades smoothly: a quarter into the evening fade is under a quarter lit", () => {
    expect(lampLevel(at(17, 5))).toBeCloseTo(0.15625, 6);
  });
});

describe("sway", () => {
  const s: Sway = { amplitude: 2.4, period: 2600, decay: 3800, rise: 700, direction: 1 };
  it("lasts decay × ln(amplitude / 0.01) and is at rest outside its span", () => {
    expect(swayLength(s)).toBeCloseTo(20826, 0);
    expect(swayAngle(s, 0)).toBe(0);
    expect(swayAngle(s, -5)).toBe(0);
    expect(swayAngle(s, swayLength(s))).toBe(0);
  });
  it("turns by whole periods, never beyond its amplitude, mirrored by the direction", () => {
    expect(swayAngle(s, s.period)).toBeCloseTo(0, 9);
    for (let t = 0; t < swayLength(s); t += 37) expect(Math.abs(swayAngle(s, t))).toBeLessThanOrEqual(s.amplitude);
    expect(swayAngle({ ...s, direction: -1 }, 900)).toBeCloseTo(-swayAngle(s, 900), 12);
  });
});

describe("gust", () => {
  const g: Gust = { amplitude: 1.8, rise: 1000, hold: 1500, flutter: 600, back: 2400 };
  it("equals its amplitude at the end of the rise and of the hold", () => {
    expect(gustAngle(g, g.rise)).toBeCloseTo(g.amplitude, 9);
    expect(gustAngle(g, g.rise + g.hold)).toBeCloseTo(g.amplitude, 9);
    expect(gustAngle(g, 0)).toBe(0);
  });
  it("swings back once by a fifth of the lean, then comes to rest", () => {
    const after = g.rise + g.hold;
    let least = 0;
    for (let u = 0; u < 3000; u += 5) least = Math.min(least, gustAngle(g, after + u));
    expect(least / g.amplitude).toBeCloseTo(-0.2, 2);
    expect(Math.abs(gustAngle(g, gustLength(g) - 1))).toBeLessThan(0.02);
    expect(gustAngle(g, gustLength(g))).toBe(0);
  });
});

describe("drawing episodes", () => {
  it.each([0, 0.999])("keeps every parameter in its range for random %f", (r) => {
    const s = drawSway(() => r);
    expect(s.amplitude).toBeGreaterThanOrEqual(0.9);
    expect(s.amplitude).toBeLessThanOrEqual(2.4);
    const g = drawGust(() => r);
    expect(g.amplitude).toBeGreaterThanOrEqual(1.1);
    expect(g.amplitude).toBeLessThanOrEqual(2.0);
    expect(quietMs("sway", () => r)).toBeGreaterThanOrEqual(24_000);
    expect(quietMs("gust", () => r)).toBeLessThanOrEqual(65_000);
  });
});
