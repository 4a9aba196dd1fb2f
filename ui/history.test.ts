import { describe, expect, it } from "vitest";
import { dropFuture, historyText, loadHistory, newPoints, sparkline } from "./history";
import type { LimitGroup } from "./quota/model";

const NOW = 1_773_482_400_000;
const DAY = 86_400_000;

describe("history", () => {
  it("drops a garbled line, a future point and points older than 90 days, and asks for a rewrite", () => {
    const text = [
      JSON.stringify({ at: NOW - 91 * DAY, id: "c:5h", left: 10 }),
      '{"at": 1, "id": ',
      JSON.stringify({ at: NOW - 60_000, id: "c:5h", left: 40 }),
      JSON.stringify({ at: NOW + DAY, id: "c:5h", left: 99 }),
      "",
    ].join("\n");
    const { points, rewrite } = loadHistory(text, NOW);
    expect(points).toEqual([{ at: NOW - 60_000, id: "c:5h", left: 40 }]);
    expect(rewrite).toBe(`{"at":${NOW - 60_000},"id":"c:5h","left":40}\n`);
  });

  it("asks for no rewrite when nothing was dropped, and an empty text when nothing is left", () => {
    const good = historyText([{ at: NOW, id: "c:w", left: 5 }]);
    expect(loadHistory(good, NOW).rewrite).toBeNull();
    expect(loadHistory("not json\n", NOW)).toEqual({ points: [], rewrite: "" });
  });

  it("drops points more than 5 minutes after a snapshot", () => {
    const pts = [{ at: NOW, id: "a", left: 1 }, { at: NOW + 6 * 60_000, id: "a", left: 2 }];
    expect(dropFuture(pts, NOW)).toEqual([pts[0]]);
    expect(dropFuture(pts, NOW + 60_000)).toBeNull();
  });

  it("makes one point per live cell of every group that is not old", () => {
    const g = (id: string, cells: LimitGroup["cells"]): LimitGroup => ({ id, tool: "", toolKey: id[0]!, name: "", short: "", cells });
    const groups = [
      g("c:main", [{ id: "c:5h", kind: "5h", left: 15 }, { id: "c:w", kind: "w", left: 59, pending: true }]),
      g("x:codex", [{ id: "x:codex:300", kind: "5h", left: 80 }]),
    ];
    expect(newPoints(groups, NOW, (grp) => grp.id === "x:codex")).toEqual([{ at: NOW, id: "c:5h", left: 15 }]);
  });

  it("draws a sparkline only from three points over at least 15 minutes", () => {
    const pts = [0, 10, 20].map((m, i) => ({ at: NOW - (20 - m) * 60_000, id: "c:5h", left: 100 - i * 50 }));
    expect(sparkline(pts, "c:5h", NOW - DAY, false)).toBe("0.0,2.0 50.0,14.0 100.0,26.0");
    expect(sparkline(pts.slice(1), "c:5h", NOW - DAY, false)).toBeNull();
  });
});
