import { describe, expect, it } from "vitest";
import { Billabong, DAY, NIGHT, billabongTokens, grassSvg, rippleSvg, type BackdropHost } from "./billabong";
import { applyWorld, normalLook, roomHeight } from "./world";

function host(system: { dark: boolean }) {
  const props = new Map<string, string>();
  const attrs = new Map<string, string>();
  let changed = () => {};
  const h: BackdropHost = {
    root: {
      style: { setProperty: (k, v) => void props.set(k, v), removeProperty: (k) => void props.delete(k) },
      setAttribute: (k, v) => void attrs.set(k, v),
      removeAttribute: (k) => void attrs.delete(k),
      getAttribute: (k) => attrs.get(k) ?? null,
    },
    systemDark: () => system.dark,
    watch: (fn) => ((changed = fn), () => {}),
  };
  return { h, props, attrs, fire: () => changed() };
}

describe("the water backdrop", () => {
  it("follows the system at once without a data-theme, and data-theme over the system", () => {
    const system = { dark: false };
    const w = host(system);
    new Billabong("panel", w.h).start();
    expect(w.attrs.get("data-backdrop")).toBe("billabong");
    expect(w.props.get("--bg")).toBe("#f4f1ea");
    system.dark = true;
    w.fire();
    expect(w.props.get("--bg")).toBe("#171c1c");
    expect(w.props.get("color-scheme")).toBe("dark");
    w.attrs.set("data-theme", "light");
    w.fire();
    expect(w.props.get("--bg")).toBe("#f4f1ea");
  });

  it("removes every token it set and its mark while the settings view shows, and restores them", () => {
    const w = host({ dark: true });
    const b = new Billabong("panel", w.h);
    b.start();
    const all = [...w.props.keys()];
    expect(all).toEqual(Object.keys(billabongTokens("panel", true)));
    b.view(false);
    expect(w.props.size).toBe(0);
    expect(w.attrs.has("data-backdrop")).toBe(false);
    b.view(true);
    expect([...w.props.keys()]).toEqual(all);
  });

  it("gives the strip its own tokens, with the row and the grassy stack", () => {
    const day = billabongTokens("strip", false);
    expect(day["--sbg"]).toBe("rgba(252,249,242,.52)");
    expect(day["--bb-row"]).toBe(DAY.row);
    expect(day["--bb-stack"]).toMatch(/^url\("data:image\/svg\+xml,.*"\) 0 100%\/400px 24px repeat-x,url\(.*\) 0 30%\/260px 200px repeat,linear-gradient/);
    expect(day["--bb-grass"]).toBe("24px");
    expect(billabongTokens("strip", true)["--bb-stack"]).toContain(NIGHT.glow);
    expect(day).not.toHaveProperty("--bg");
  });

  it("draws 46 back and 38 front blades scaled to the height, and seven ripple pairs", () => {
    const g = grassSvg(16, DAY);
    expect(g).toContain('viewBox="0 0 400 16" preserveAspectRatio="none"');
    const [back, front] = [...g.matchAll(/<path fill="([^"]+)" d="([^"]+)"/g)].map((m) => [m[1], m[2]!.split("Z").length - 1]);
    expect(back).toEqual([DAY.blade2, 46]);
    expect(front).toEqual([DAY.foot, 38]);
    // The first back blade: x 0, height 20 × 16/64 = 5, lean -8.
    expect(g).toContain('d="M0 16Q-3.2 13 -8 11Q-1 13.25 4.4 16Z');
    expect(g).toContain('<rect x="0" y="14.5" width="400" height="1.5" fill="#6c6a37"/>');
    const r = rippleSvg(NIGHT);
    expect(r.match(/M/g)).toHaveLength(14);
    expect(r).toContain('stdDeviation="0.6"');
    expect(r).toContain(`stroke="${NIGHT.ripple}"`);
  });
});

describe("the classic look", () => {
  it("clears the room-look marks, builds no room and takes any unknown look as classic", () => {
    const removed: string[] = [];
    applyWorld(normalLook("neon"), true, "strip", false, { removeAttribute: (n) => void removed.push(n) });
    expect(removed).toEqual(["data-world", "data-surface"]);
    expect(roomHeight()).toBe(0);
    expect(normalLook("classic")).toBe("classic");
  });
});
