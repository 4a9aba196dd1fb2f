import { describe, expect, it } from "vitest";
import { AlertMemory } from "./alerts";
import type { LimitGroup } from "./quota/model";

const group = (left: number, id = "c:5h", name = ""): LimitGroup => ({
  id: "c:main", tool: "Claude Code", toolKey: "c", name, short: "Claude Code", cells: [{ id, kind: "5h", left }],
});

// Feeds the lefts one snapshot at a time and returns the bodies of the alerts each gave.
function run(lefts: number[], alerts: unknown = [90, 95], settings = {}) {
  const memory = new AlertMemory();
  return lefts.map((left) => memory.run([group(left)], alerts, settings).map((a) => a.body));
}

describe("limit alerts", () => {
  it("tells each mark once and re-arms only well above it", () => {
    expect(run([12, 9, 4, 16, 9, 15, 9])).toEqual([[], ["9% left."], ["4% left."], [], ["9% left."], [], []]);
  });

  it("gives one alert for a fall through several marks", () => {
    expect(run([50, 3, 4, 2])).toEqual([[], ["3% left."], [], []]);
  });

  it("tells a full window again only after it dipped to 90 or below", () => {
    expect(run([100, 85, 100, 100])).toEqual([[], [], ["100% left again."], []]);
    expect(run([100, 95, 100])).toEqual([[], [], []]);
  });

  it("nothing comes from the first snapshot or an empty alerts list", () => {
    expect(run([3])).toEqual([[]]);
    expect(run([50, 3, 100], [])).toEqual([[], [], []]);
  });

  it("words the alert in used percentages when the tool shows them and names the limit", () => {
    const memory = new AlertMemory();
    memory.run([group(50, "c:m:Opus:w", "Opus")], [90], { used: ["c"] });
    const [alert] = memory.run([group(8, "c:m:Opus:w", "Opus")], [90], { used: ["c"] });
    expect(alert).toEqual({ title: "Claude Code: Opus, 5-hour limit", body: "92% used." });
  });

  it("skips pending cells", () => {
    const memory = new AlertMemory();
    memory.run([group(50)], [90, 95], {});
    const g = group(3);
    g.cells[0]!.pending = true;
    expect(memory.run([g], [90, 95], {})).toEqual([]);
  });
});
