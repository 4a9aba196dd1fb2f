import { describe, expect, it } from "vitest";
import type { LimitGroup } from "./quota/model";
import { TrayVisibility, addNewToStrip, saysLeft, trayItem, trayLists, type TraySettings } from "./trayItems";
import type { Snapshot } from "./types";

const NOW = 1_773_482_400_000;
const H = 3_600_000;
const snap: Snapshot = { at: NOW };
const g = (id: string, left: number, extra: Partial<LimitGroup> = {}): LimitGroup => ({
  id, tool: id, toolKey: id.split(":")[0]!, name: "", short: id.toUpperCase(), cells: [{ id: `${id}:5h`, kind: "5h", left, resetsAt: NOW + 2 * H }], ...extra,
});

describe("one tray item", () => {
  it("has the short label, the left, the pace and up to two gauges, shortest first", () => {
    const grp = g("c:main", 40, {
      tool: "Claude Code",
      cells: [
        { id: "c:w", kind: "w", left: 60, resetsAt: NOW + 3 * 24 * H },
        { id: "c:5h", kind: "5h", left: 40, resetsAt: NOW + 2 * H },
        { id: "c:mo", kind: "mo", left: 90, resetsAt: NOW + 20 * 24 * H },
      ],
    });
    const item = trayItem(grp, snap, { stripWeekReset: false }, NOW, "en-GB");
    expect(item).toMatchObject({ title: "C:MAIN 40%", level: 40, used: false, grey: false, name: "C:MAIN" });
    expect(item.gauges!.map((x) => [x.letter, x.level, x.text])).toEqual([["S", 40, "40%"], ["W", 60, "60%"]]);
    expect(item.gauges![0]!.reset).toBeDefined();
    expect(item.gauges![1]!.reset).toBeUndefined(); // a week away and stripWeekReset off
    expect(item.gauges![0]!.mark).toBe(40);
    expect(item.tip).toBe("Claude Code — Week: 60% left, 40% used · 5h: 40% left, 60% used · Month: 90% left, 10% used");
  });

  it("shows a waiting group with an ellipsis and no level", () => {
    const item = trayItem(g("c:main", 40, { cells: [{ id: "c:5h", kind: "5h", left: 0, pending: true, passed: NOW - H }] }), snap, {}, NOW);
    expect(item).toMatchObject({ title: "C:MAIN …", level: null, pace: null, tip: "C:MAIN — Has reset, waiting for a new reading" });
  });

  it("shows an old signed-out group greyed with the sign-in text", () => {
    const s: Snapshot = { at: NOW, claude: { ageSeconds: 4_000 }, providers: [{ id: "c", name: "claude", kind: "local_cli", state: "auth_needed", visibility: "auto", detected: true, reading: null, ageS: null, error: "Claude Code: not signed in" }] };
    const item = trayItem(g("c:main", 40), s, {}, NOW);
    expect(item).toMatchObject({ title: "C:MAIN sign in", level: null, grey: true, tip: "C:MAIN — Signed out, last updated 1h 7m ago" });
    expect(item.gauges).toEqual([{ letter: "S", level: 0, pace: null, mark: null, text: "sign in" }]);
  });
});

describe("which items are sent", () => {
  it("without ticked groups the tray shows the first of the lowest", () => {
    const groups = [g("a:x", 40), g("x:codex", 12), g("c:main", 12)];
    const { tray } = trayLists(groups, groups, snap, {}, NOW, 1920);
    expect(tray.map((i) => i.name)).toEqual(["X:CODEX"]);
    expect(tray[0]!.title).toBe("X:CODEX 12% left");
  });

  it("ticked groups come in bar order, at most five, hidden ones included", () => {
    const groups = ["a:1", "a:2", "a:3", "a:4", "a:5", "a:6"].map((id) => g(id, 50));
    const s: TraySettings = { bar: ["a:6", "gone", "a:1", "a:2", "a:3", "a:4", "a:5"] };
    expect(trayLists(groups, [], snap, s, NOW, 1920).tray.map((i) => i.name)).toEqual(["A:6", "A:1", "A:2", "A:3", "A:4"]);
  });

  it("with no visible group the tray shows a dash", () => {
    expect(trayLists([], [], null, {}, NOW, 1920).tray).toEqual([{ title: "–", level: null, pace: null, tip: "Brimwick Aviary" }]);
  });

  it("six picked strip groups on a narrow screen show four in a row and six stacked, in the strip's order", () => {
    const groups = ["a:1", "a:2", "a:3", "a:4", "a:5", "a:6"].map((id) => g(id, 50));
    const s: TraySettings = { stripBar: groups.map((x) => x.id), stripOrder: ["a:6", "a:5"] };
    expect(trayLists(groups, groups, snap, s, NOW, 1000).strip.map((i) => i.id)).toEqual(["a:6", "a:5", "a:1", "a:2"]);
    expect(trayLists(groups, groups, snap, { ...s, stripVertical: true }, NOW, 1000).strip).toHaveLength(6);
    expect(trayLists(groups, groups, snap, s, NOW, null).strip).toHaveLength(6);
  });

  it("sends the tray items to the strip when no group is on it", () => {
    const groups = [g("c:main", 30)];
    const lists = trayLists(groups, groups, snap, { stripBar: [] }, NOW, 1920);
    expect(lists.strip).toEqual(lists.tray);
  });
});

describe("wording over a list", () => {
  it("adds the tail to the last title in one mode and says it per item when modes mix", () => {
    const items = [trayItem(g("c:main", 30), snap, {}, NOW), trayItem(g("x:codex", 70), snap, {}, NOW)];
    const one = saysLeft(items);
    expect(one.map((i) => i.title)).toEqual(["C:MAIN 30%", "X:CODEX 70% left"]);
    expect(one[1]!.tail).toBe("left");
    expect(one[0]!.lead).toBeUndefined();
    const mixed = saysLeft([trayItem(g("c:main", 30), snap, { used: ["c"] }, NOW), items[1]!]);
    expect(mixed.map((i) => i.title)).toEqual(["C:MAIN 70% used", "X:CODEX 70% left"]);
    expect(mixed[0]!.gauges![0]!.text).toBe("70% used");
    expect(mixed.some((i) => i.tail)).toBe(false);
  });

  it("leaves a list without levels unchanged", () => {
    const items = [{ title: "–", level: null, pace: null, tip: "x" }];
    expect(saysLeft(items)).toBe(items);
  });
});

describe("new groups on the strip", () => {
  it("starts the known list without Manus groups and adds a new source to the user's pick", () => {
    const s: TraySettings = {};
    expect(addNewToStrip([g("m:main", 50), g("c:main", 50)], s)).toBe(true);
    expect(s.stripKnown).toEqual(["c:main", "m:main"]);
    expect(addNewToStrip([g("m:main", 50), g("c:main", 50)], s)).toBe(false);
    s.stripBar = ["c:main"];
    expect(addNewToStrip([g("c:main", 50), g("kiro:main", 50)], s)).toBe(true);
    expect(s.stripBar).toEqual(["c:main", "kiro:main"]);
  });
});

describe("tray visibility", () => {
  it("sends only changes, starting from shown", () => {
    const v = new TrayVisibility();
    expect(v.apply({ strip: true, hideTray: false })).toBeNull();
    expect(v.apply({ strip: true, hideTray: true })).toBe(false);
    expect(v.apply({ strip: true, hideTray: true })).toBeNull();
    expect(v.apply({ strip: false, hideTray: true })).toBe(true);
  });
});
