import { describe, expect, it } from "vitest";
import { CIRCUMFERENCE, GREY, dropIndex, fitLadder, headLine, itemHtml, leastLeft, meterParts, ring, roomOf, shiftOf, wantedMode, type FitMeasure, type StripItem } from "./stripMeter";

const arcShare = (svg: string) => {
  const m = /class="arc"[^>]*stroke-dasharray="([\d.]+) /.exec(svg);
  return m ? Number(m[1]) / CIRCUMFERENCE : 0;
};

describe("a ring", () => {
  it.each([
    ["used at 30 shows 70 %", 30, true, 0.7],
    ["left at 30 shows 30 %", 30, false, 0.3],
    ["120 is clamped to a full arc", 120, false, 1],
    ["used at 120 shows nothing", 120, true, 0],
    ["below zero shows nothing", -5, false, 0],
  ])("%s", (_, level, used, share) => {
    expect(arcShare(ring(level, null, used, false, null, ""))).toBeCloseTo(share, 2);
  });

  it("puts mark 25 at three o'clock and mark 0 at twelve, drawn dark then white", () => {
    const three = ring(50, null, false, false, 25, "");
    expect(three.match(/<line class="mk" x1="17.2" y1="11" x2="21.6" y2="11"/g)).toHaveLength(2);
    expect(three.indexOf('stroke="rgb(20,20,24)"')).toBeLessThan(three.indexOf('stroke="#fff"'));
    expect(ring(50, null, false, false, 0, "")).toContain('x1="11" y1="4.8" x2="11" y2="0.4"');
    expect(ring(50, null, false, false, null, "")).not.toContain("<line");
  });

  it("greys a ring without a level or marked grey, and tints the track only for a hot pace", () => {
    expect(ring(null, 0.9, false, false, null, "")).not.toContain('class="arc"');
    expect(arcShare(ring(null, null, false, false, null, ""))).toBe(0);
    expect(ring(40, 0.9, false, true, null, "")).toContain(`stroke="${GREY}"`);
    const hot = ring(40, 0.8, false, false, null, "");
    expect(hot).toMatch(/r="8.6" fill="none" stroke="rgb\(\d+,\d+,\d+\)" stroke-opacity="0.6"/);
    expect(ring(40, 0.2, false, false, null, "")).toContain('stroke="rgb(96,96,108)" stroke-opacity="0.62"');
  });

  it("escapes the letter and carries no style attribute", () => {
    const svg = ring(50, 0, false, false, 10, "<W>");
    expect(svg).toContain("&lt;W&gt;");
    expect(svg).not.toMatch(/style=/);
  });
});

const named = (id: string, extra: Partial<StripItem> = {}): StripItem => ({
  id, title: id, level: 50, pace: null, tip: null, name: id.toUpperCase(),
  gauges: [{ letter: "S", level: 50, pace: null, mark: 20, text: "50%", reset: "2h" }, { letter: "W", level: 80, pace: null, mark: null, text: "80%", reset: "Mon" }],
  ...extra,
});

describe("an item", () => {
  it("takes the named form with name, placeholder, texts and resets, W and M resets far", () => {
    const html = itemHtml(named("cx", { tail: "left" }), true, true);
    expect(html).toMatch(/^<span class="it" data-id="cx" title="cx"><span class="nm">CX<\/span><span class="gosp"><\/span>/);
    expect(html).toContain('<span class="n">50%</span><span class="rs">2h</span>');
    expect(html).toContain('<span class="rs far">Mon</span>');
    expect(html).toMatch(/ <span class="tl">left<\/span><\/span>$/);
    expect(itemHtml(named("cx", { tail: "left" }), false, true)).not.toContain('class="tl"');
  });

  it("falls back to the simple form, and to one grey ring with neither level nor gauges", () => {
    const noText = named("cx", { gauges: [{ letter: "S", level: 50, pace: null, mark: null, text: null }] });
    expect(itemHtml(noText, true, true)).toContain('<span class="tt">cx</span>');
    const bare = itemHtml({ title: "OR", level: null, pace: null, tip: "tip <b>" }, true, true);
    expect(bare).toContain('title="tip &lt;b&gt;"');
    expect(bare.match(/<svg/g)).toHaveLength(1);
    expect(bare).toContain('stroke="rgb(96,96,108)"');
    expect(bare).not.toContain('class="arc"');
  });

  it("draws the start button the popover hands it in place of the placeholder", () => {
    const html = itemHtml(named("cx", { start: { target: "codex", label: "Start", kind: "fail", full: "Codex: Did not start" } }), true, true);
    expect(html).toContain('<button type="button" class="go st-fail" data-target="codex" data-why');
    expect(html).not.toContain("gosp");
    expect(itemHtml(named("cx", { start: { target: "nope" } }), true, true)).toContain("gosp");
  });

  const button = (start: object) => {
    const tag = /<button ([^>]*)>/.exec(itemHtml(named("cx", { start }), true, true))![1]!;
    const attrs = new Map([...tag.matchAll(/([\w-]+)(?:="([^"]*)")?/g)].map((m) => [m[1]!, m[2] ?? ""]));
    return { cls: attrs.get("class"), target: attrs.get("data-target"), why: attrs.has("data-why"), disabled: attrs.has("disabled"), title: attrs.get("title") };
  };
  it.each([
    ["ready", { target: "codex", label: "Start Codex" }, { cls: "go", why: false, disabled: false, title: "Start Codex" }],
    ["busy", { target: "codex", label: "Start Codex", kind: "busy", full: "Codex: Starting…" }, { cls: "go st-busy", why: false, disabled: true, title: "Codex: Starting…" }],
    ["started", { target: "codex", label: "Start Codex", kind: "ok", full: "Codex: Started" }, { cls: "go st-ok", why: false, disabled: false, title: "Codex: Started" }],
    ["failed", { target: "codex", label: "Start Codex", kind: "fail", full: "Codex: Did not start" }, { cls: "go st-fail", why: true, disabled: false, title: "Codex: Did not start Click to see why." }],
    ["signed out", { target: "codex@codex-2", label: "Sign in", out: true, kind: "out", full: "Codex: Signed out" }, { cls: "go out st-out", why: true, disabled: false, title: "Codex: Signed out Click to see why." }],
    ["signed out, no message", { target: "codex", label: "Sign in to Codex", out: true }, { cls: "go out", why: false, disabled: false, title: "Sign in to Codex" }],
    ["an unknown result", { target: "codex", label: "Start Codex", kind: "x\" onclick=\"" }, { cls: "go", why: false, disabled: false, title: "Start Codex" }],
  ])("names a %s start button go, out and st- its result", (_, start, want) => {
    expect(button(start)).toEqual({ ...want, target: (start as { target: string }).target });
  });
});

describe("the head line", () => {
  const items = [named("a", { tail: "left" }), named("b", { tail: "left" })];
  it.each([
    ["a lead wins", [named("a", { lead: "Left:" }), named("b")], true, "Left:"],
    ["stacked takes the last tail capitalised with a colon", items, true, "Left:"],
    ["stacked without a tail is empty", [named("a")], true, ""],
    ["a row without a lead has none", items, false, null],
  ])("%s", (_, list, stacked, want) => {
    expect(headLine(list as StripItem[], stacked as boolean)).toBe(want);
  });

  it("leaves the tail off the last item once the head took it", () => {
    const parts = meterParts(items, true);
    expect(parts[0]).toBe('<span class="it lead">Left:</span>');
    expect(parts.join("")).not.toContain('class="tl"');
    expect(meterParts(items, false).join("")).toContain('class="tl"');
  });
});

// A meter whose size follows the classes applied, as a table: width per class set, a fixed height.
function measure(widths: Record<string, number>, height = 100): FitMeasure & { applied: string[][] } {
  let now: readonly string[] = [];
  const applied: string[][] = [];
  return {
    applied,
    apply: (c) => {
      now = c;
      applied.push([...c]);
    },
    width: () => widths[now.join(" ")] ?? widths[""]!,
    height: () => (now.includes("vert") ? height : 36) + (now.includes("tight") && now.includes("vert") ? -10 : 0),
  };
}
const screen = { availWidth: 1000, availHeight: 600 };

describe("fitting", () => {
  it.each([
    ["a row that fits stays", { "": 900 }, []],
    ["tight is tried first", { "": 1200, tight: 950 }, ["tight"]],
    ["then without start buttons", { "": 1200, tight: 1100, "tight nogo": 960 }, ["tight", "nogo"]],
    ["then without far resets", { "": 1200, tight: 1100, "tight nogo": 1000, "tight nogo norf": 970 }, ["tight", "nogo", "norf"]],
    ["then without resets", { "": 1200, tight: 1100, "tight nogo": 1000, "tight nogo norf": 990, "tight nogo nors": 975 }, ["tight", "nogo", "nors"]],
    ["an unfit row is stacked", { "": 1500, tight: 1400, "tight nogo": 1300, "tight nogo norf": 1200, "tight nogo nors": 1100 }, ["vert"]],
  ] as [string, Record<string, number>, string[]][])("%s", (_, widths, want) => {
    const m = measure(widths);
    const got = fitLadder(false, roomOf(screen, null), screen, m);
    expect(got.classes).toEqual(want);
    expect(got.stacked).toBe(want.includes("vert"));
    expect(m.applied.at(-1)).toEqual(want);
  });

  it("makes a stack taller than the screen less 24 tight, and leaves a shorter one", () => {
    expect(fitLadder(true, 976, screen, measure({ "": 300 }, 577)).classes).toEqual(["vert", "tight"]);
    expect(fitLadder(true, 976, screen, measure({ "": 300 }, 576)).classes).toEqual(["vert"]);
  });

  it("takes the told free width only for the same screen width", () => {
    expect(roomOf(screen, { width: 700, screen: 1000 })).toBe(676);
    expect(roomOf(screen, { width: 700, screen: 1920 })).toBe(976);
    expect(roomOf(screen, { width: 1400, screen: 1000 })).toBe(976);
  });
});

describe("the meter's other rules", () => {
  it("finds the least left over items that are not grey", () => {
    expect(leastLeft([named("a"), { title: "x", level: 12, pace: null, tip: null }, { title: "g", level: 1, pace: null, tip: null, grey: true }])).toBe(12);
    expect(leastLeft([])).toBeNull();
  });

  it.each([
    [false, null, false, null],
    [true, "0", true, "none"],
    [true, null, false, "edge"],
    [true, "1", true, "room"],
    [true, null, true, "room"],
  ] as const)("band mode known=%s stripCats=%s stacked=%s gives %s", (known, cats, stacked, want) => {
    expect(wantedMode(known, cats, stacked, false)).toBe(want);
  });

  it("falls back to the edge band once the room failed", () => {
    expect(wantedMode(true, null, true, true)).toBe("edge");
  });

  it("drops before the first middle after the pointer, else at the end", () => {
    expect(dropIndex([10, 50, 90], 5)).toBe(0);
    expect(dropIndex([10, 50, 90], 60)).toBe(2);
    expect(dropIndex([10, 50, 90], 95)).toBe(3);
  });

  it("tells a shift only when stacking or the band changed", () => {
    expect(shiftOf(null, { stacked: false, world: 0, total: 36 })).toBeNull();
    expect(shiftOf({ stacked: false, world: 0, total: 36 }, { stacked: true, world: 0, total: 90 })).toBe(-54);
    expect(shiftOf({ stacked: false, world: 0, total: 36 }, { stacked: false, world: 169, total: 205 })).toBe(-169);
    expect(shiftOf({ stacked: true, world: 0, total: 80 }, { stacked: true, world: 0, total: 90 })).toBeNull();
  });
});
