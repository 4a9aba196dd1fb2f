import { describe, expect, it } from "vitest";
import {
  cellKindOfWindow, cellPace, counts, forecastLine, kindOfMins, pct, runsOut, timeLeft, toQuotaState, type LimitCell,
} from "./model";
import { card } from "../testdata/snapshot";
import type { HistoryPoint, Reading, Snapshot } from "../types";

const NOW = 1_773_482_400_000;
const H = 3_600_000;

describe("pace of a cell", () => {
  it.each<[string, LimitCell, number]>([
    // 2 h into 5 h with 30 % used: raw (30 − 60) / 20 = −1.5, held at −1
    ["5h window 2 h in, 30 % used", { id: "c:5h", kind: "5h", left: 70, resetsAt: NOW + 3 * H }, -1],
    ["left 0 without a reset", { id: "c:5h", kind: "5h", left: 0 }, 1],
    ["left 20 without a reset: the level floor", { id: "c:5h", kind: "5h", left: 20 }, (30 - 20) / 15],
    ["left 30 without a reset", { id: "c:5h", kind: "5h", left: 30 }, -1],
    ["left 15 with time to spare", { id: "c:5h", kind: "5h", left: 15, resetsAt: NOW + 4.9 * H }, 1],
  ])("%s", (_name, cell, want) => {
    expect(cellPace(cell, NOW)).toBeCloseTo(want, 6);
  });

  it("a weekly window in its first day with 20 % used runs a little ahead, below HOT", () => {
    const p = cellPace({ id: "c:w", kind: "w", left: 80, resetsAt: NOW + 6.5 * 24 * H }, NOW);
    expect(p).toBeCloseTo((20 - 100 / 7) / (100 / 7), 6);
    expect(p).toBeGreaterThan(0.3);
    expect(p).toBeLessThan(0.5);
  });
});

describe("window kinds and percentages", () => {
  it.each<[number | null, string | null]>([[null, null], [0, null], [300, "s"], [720, "s"], [721, "d"], [2880, "d"], [10080, "w"], [14401, "mo"]])(
    "kindOfMins(%s) is %s",
    (mins, want) => expect(kindOfMins(mins)).toBe(want),
  );

  it.each<[string, number | null, string | null]>([
    ["s", 120, "120"], ["s", 300, "5h"], ["s", null, "5h"], ["s", 0, "5h"], ["w", 10080, "w"], ["mo", null, "mo"], ["x", 60, null],
  ])("a %s window of %s minutes is the cell kind %s", (kind, mins, want) => expect(cellKindOfWindow(kind, mins)).toBe(want));

  it("counts a hair below a whole number as that number and clamps", () => {
    expect(pct(59.9999999999)).toBe(60);
    expect(pct(59.99)).toBe(59);
    expect(pct(-4)).toBe(0);
    expect(pct(140)).toBe(100);
  });

  it("a full Antigravity bucket with a reset has no running clock", () => {
    const full: LimitCell = { id: "a:gemini-pro-5h", kind: "5h", left: 100, resetsAt: NOW + H };
    expect(counts(full, NOW)).toBe(false);
    expect(timeLeft(full, NOW)).toBeNull();
    expect(timeLeft({ ...full, left: 99 }, NOW)).toBe(20);
  });
});

describe("run-out forecast", () => {
  const cell: LimitCell = { id: "c:5h", kind: "5h", left: 40, resetsAt: NOW + 4 * H };
  const pts = (pairs: Array<[number, number]>): HistoryPoint[] => pairs.map(([minsAgo, left]) => ({ at: NOW - minsAgo * 60_000, id: "c:5h", left }));

  it("uses only the points after a refill", () => {
    // Before the refill the fall is steep; after it, 60 → 40 in 20 minutes: 1 point a minute.
    const history = pts([[44, 30], [40, 10], [20, 60], [10, 50], [0, 40]]);
    expect(runsOut(cell, NOW, history)).toBe(NOW + 40 * 60_000);
  });

  it("says lasts when the use is flat or the run-out falls after the reset", () => {
    expect(runsOut(cell, NOW, pts([[30, 40], [15, 40], [0, 40]]))).toBe("lasts");
    expect(runsOut(cell, NOW, pts([[30, 42], [15, 41], [0, 40]]))).toBe("lasts");
  });

  it("gives nothing with too few points or too short a span", () => {
    expect(runsOut(cell, NOW, pts([[20, 60], [0, 40]]))).toBeNull();
    expect(runsOut(cell, NOW, pts([[9, 60], [5, 50], [0, 40]]))).toBeNull();
  });

  it("names the earliest run-out of a group, and none for an old group", () => {
    const g = { id: "c:main", tool: "Claude Code", toolKey: "c", name: "", short: "Claude Code", cells: [cell] };
    const history = pts([[20, 60], [10, 50], [0, 40]]);
    expect(forecastLine(g, NOW, history, false, "en-GB")).toMatch(/runs out around/);
    expect(forecastLine(g, NOW, history, true)).toBeNull();
    expect(forecastLine(g, NOW, pts([[30, 40], [15, 40], [0, 40]]), false)).toBe("At this pace, no limit runs out before it resets.");
  });
});

describe("quota state", () => {
  const reading = (windows: Array<[string, number, string]>): Reading => ({
    windows: windows.map(([id, leftPct, groupId]) => ({ id, kind: "w", leftPct, resetsAt: null, group: null, groupId, mins: null })),
    balances: [],
    spend: [],
    detail: [],
  });

  it("orders cards m, a, x, c, g first and names the first of two lowest windows", () => {
    const snap: Snapshot = {
      at: NOW,
      providers: [
        card("kiro", "kiro", "local_file", reading([["kiro:credits", 12, "kiro:main"]])),
        card("c", "claude", "local_cli", reading([["c:w", 12, "c:main"], ["c:5h", 40, "c:main"]])),
        card("m", "manus", "user_key", reading([["m:refresh", 50, "m:main"]])),
      ],
    };
    const q = toQuotaState(snap, {});
    expect(q.cards.map((c) => c.id)).toEqual(["m", "c", "kiro"]);
    expect(q.leastLeft).toEqual({ id: "c:w", pct: 12 });
    expect(q.demo).toBe(false);
  });

  it("drops hidden groups and bad windows, hides by setting, and leaves old readings out of leastLeft", () => {
    const snap: Snapshot = {
      at: NOW,
      demo: true,
      providers: [
        { ...card("c", "claude", "local_cli", reading([["c:w", 5, "c:main"], ["c:m:Opus:w", 20, "c:m:Opus"]])), ageS: 3_000 },
        card("g", "grok", "local_cli", reading([["g:w", 1, "g:main"]])),
        { ...card("x", "codex", "local_cli", reading([["x:codex:300", 30, "x:codex"], ["bad", 130, "x:codex"]])), state: "weird" as never },
        { ...card("kiro", "kiro", "local_file", null), state: "auth_needed" },
      ],
    };
    const q = toQuotaState(snap, { hidden: ["c:m:Opus"], grok: false });
    expect(q.cards.map((c) => c.id)).toEqual(["x", "c", "kiro"]);
    expect(q.cards[0]!.state).toBe("error");
    expect(q.cards[0]!.reading!.windows.map((w) => w.id)).toEqual(["x:codex:300"]);
    expect(q.cards[1]!.reading!.windows.map((w) => w.id)).toEqual(["c:w"]);
    expect(q.leastLeft).toEqual({ id: "x:codex:300", pct: 30 });
    expect(q.anyAuthNeeded).toBe(true);
    expect(q.demo).toBe(true);
  });
});
