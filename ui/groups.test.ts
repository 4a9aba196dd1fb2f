import { describe, expect, it } from "vitest";
import { groupsOf, visibleGroups } from "./groups";
import { FIXTURE_NOW, answer, fixtureSnapshot, nativeReadings } from "./testdata/snapshot";
import type { Snapshot } from "./types";

const cellsOf = (snap: Snapshot, key: string) =>
  groupsOf(snap, {}, FIXTURE_NOW)
    .filter((g) => g.toolKey === key)
    .flatMap((g) => g.cells.map((c) => ({ id: c.id, left: c.left, resetsAt: c.resetsAt ?? null })));

describe("groups from the shared answer fixtures", () => {
  // The page reads the raw answers of the first five sources itself; it must reach the same
  // cells as the engine's reading of the same file.
  it.each([
    ["c", "claude.json"],
    ["x", "codex-limits.json"],
    ["a", "antigravity.json"],
    ["m", "manus.json"],
    ["g", "grok.json"],
    ["copilot", "copilot-both.json"],
    ["kiro", "kiro-depleted.json"],
    ["jetbrains", "jetbrains.json"],
    // Halves without a length are dropped on both sides.
    ["x", "codex-no-duration.json", { codex: answer("codex-no-duration.json") }],
  ])("%s cells match the engine's reading of %s", (key, file, over: Partial<Snapshot> = {}) => {
    const native = nativeReadings[file]!.reading.windows.map((w) => ({ id: w.id, left: w.leftPct, resetsAt: w.resetsAt }));
    const page = cellsOf({ ...fixtureSnapshot(), ...over }, key);
    const byId = (a: { id: string }, b: { id: string }) => a.id.localeCompare(b.id);
    expect(page.sort(byId)).toEqual(native.sort(byId));
  });

  it("builds the group rows with their names, short labels, notices and start targets", () => {
    const groups = groupsOf(fixtureSnapshot(), {}, FIXTURE_NOW);
    const row = (id: string) => groups.find((g) => g.id === id)!;
    expect(groups.map((g) => g.id)).toEqual([
      "a:Gemini Pro", "a:Partner models",
      "x:codex_cloud", "x:codex", "x:a_review",
      "c:main", "c:m:Opus", "c:m:Sonnet only ",
      "m:main", "g:main", "kiro:main", "jetbrains:main",
    ]);
    expect(row("a:Gemini Pro")).toMatchObject({ tool: "Antigravity", short: "AG Pro", name: "Gemini Pro" });
    expect(row("x:codex")).toMatchObject({ tool: "ChatGPT", short: "ChatGPT", wake: "codex", warn: ["The credits are used up."] });
    expect(row("x:codex_cloud")).toMatchObject({ name: "Cloud tasks", short: "ChatGPT Cloud tasks", warn: ["The credits are used up.", "The spend limit is reached."] });
    expect(row("x:a_review").short).toBe("ChatGPT a_review");
    expect(row("c:m:Sonnet only ")).toMatchObject({ name: "Sonnet only", short: "Claude Sonnet only", wake: "claudeCode" });
    expect(row("m:main").cells.map((c) => c.kind)).toEqual(["d", "mo"]);
    expect(groupsOf(fixtureSnapshot(), { codexName: "codex" }, FIXTURE_NOW).find((g) => g.id === "x:codex")!.tool).toBe("Codex");
  });

  it("turns passed resets into pending cells and reads the partial answers", () => {
    const snap: Snapshot = { at: FIXTURE_NOW, claude: answer("claude-partial.json") };
    const cells = groupsOf(snap, {}, FIXTURE_NOW).flatMap((g) => g.cells);
    const pending = cells.filter((c) => c.pending);
    expect(pending.length).toBeGreaterThan(0);
    for (const c of pending) {
      expect(c.resetsAt).toBeUndefined();
      expect(c.passed).toBeLessThanOrEqual(FIXTURE_NOW);
    }
    for (const c of cells) expect(c.left).toBeGreaterThanOrEqual(0);
  });

  it("names the Antigravity groups the page knows and counts a bucket with only a reset as empty", () => {
    const raw = {
      quotaSummary: {
        groups: [
          { displayName: "Gemini Models", buckets: [{ window: "5h", resetTime: "2026-03-14T12:00:00Z" }, { remainingFraction: 0.5 }] },
          { displayName: "Claude and GPT models", buckets: [{ window: "5h", remainingFraction: "x" }] },
        ],
      },
    };
    const groups = groupsOf({ at: FIXTURE_NOW, antigravity: raw }, {}, FIXTURE_NOW);
    expect(groups[0]).toMatchObject({ name: "Gemini", short: "AG Gemini", wake: "antigravityGemini" });
    expect(groups[0]!.cells).toEqual([
      { id: "a:Gemini Models:5h", kind: "5h", left: 0, resetsAt: Date.parse("2026-03-14T12:00:00Z") },
      { id: "a:Gemini Models:w", kind: "w", left: 50 },
    ]);
    expect(groups[1]).toMatchObject({ name: "Claude and GPT", short: "AG Claude/GPT", cells: [] });
  });

  it("leaves out switched-off sources and drops hidden groups only where visible groups are asked for", () => {
    const s = { providers: { claude: "hide" }, grok: false, hidden: ["x:codex"] };
    const groups = groupsOf(fixtureSnapshot(), s, FIXTURE_NOW);
    expect(groups.some((g) => g.toolKey === "c" || g.toolKey === "g")).toBe(false);
    expect(groups.some((g) => g.id === "x:codex")).toBe(true);
    expect(visibleGroups(groups, s).some((g) => g.id === "x:codex")).toBe(false);
  });

  it("leaves out a tool's default account when acctOff lists the tool", () => {
    const all = groupsOf(fixtureSnapshot(), {}, FIXTURE_NOW);
    expect(all.some((g) => g.toolKey === "x")).toBe(true);
    const off = groupsOf(fixtureSnapshot(), { acctOff: ["codex"] }, FIXTURE_NOW);
    expect(off.some((g) => g.toolKey === "x")).toBe(false);
    expect(off.some((g) => g.toolKey === "c")).toBe(all.some((g) => g.toolKey === "c"));
  });
});
