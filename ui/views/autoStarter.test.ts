import { beforeEach, describe, expect, it } from "vitest";
import {
  defaultTargets, lastRunLine, listedTargets, nextLine, normaliseInterval, offersOf, orderTargets, perDay, pickTarget, readAutoStart,
  refreshStarter, resetStarterMemory, starterBlock, targetName, validTime, writeAutoStart,
} from "./autoStarter";
import { setLanguage } from "../strings";
import { fakeContext } from "./fakeContext";

// The clocks below are read in the local zone; this file's worker reads them in UTC.
process.env.TZ = "UTC";

beforeEach(() => {
  setLanguage("en");
  resetStarterMemory();
});

const names = { label: (id: string) => (id === "claude-2" ? "Work" : id), hasExtras: () => false, locale: "en-GB" };

describe("the starter's fields", () => {
  it.each([
    ["5:01", "5:01"],
    ["05:01", "5:01"],
    ["1:00", "1:00"],
    ["24:00", "24:00"],
    ["10:30", "10:30"],
    ["24:01", null],
    ["0:59", null],
    ["5:1", null],
    ["5:60", null],
    ["123:00", null],
    ["5.01", null],
    ["", null],
  ])("interval %j reads %j", (text, want) => expect(normaliseInterval(text)).toBe(want));

  it.each([
    ["7:00", true],
    ["07:00", true],
    ["0:00", true],
    ["23:59", true],
    ["07:60", false],
    ["24:00", false],
    ["7:0", false],
    ["7", false],
    [700, false],
  ])("time %j is valid: %s", (text, want) => expect(validTime(text)).toBe(want));

  it("completes a stored block with its defaults and drops what is not a target", () => {
    expect(readAutoStart({ on: "yes", time: "25:00", interval: "0:30", targets: ["codex", "claudeCode@codex-2", "bogus", "claudeCode@claude-2", "claudeCode"], agyMode: "x" })).toEqual({
      on: false,
      time: "07:00",
      repeat: false,
      interval: "5:01",
      targets: ["claudeCode", "codex", "claudeCode@claude-2"],
      agyMode: "remind",
      agyConsent: false,
    });
    expect(readAutoStart(null).targets).toEqual([]);
  });
});

describe("choosing targets", () => {
  it("keeps the last ticked target ticked and stores fixed targets in their order before accounts", () => {
    expect(pickTarget(["codex"], "codex", false)).toEqual(["codex"]);
    expect(pickTarget(["codex", "claudeCode"], "codex", false)).toEqual(["claudeCode"]);
    expect(pickTarget(["codex@codex-2"], "antigravityClaude", true)).toEqual(["antigravityClaude", "codex@codex-2"]);
    expect(pickTarget(["codex"], "claudeCode@codex-2", true)).toEqual(["codex"]);
    expect(orderTargets(["antigravityClaude", "codex", "codex", "claudeCode"])).toEqual(["claudeCode", "codex", "antigravityClaude"]);
  });

  it.each([
    ["both tools", { claudeCode: true, codex: true, antigravity: true }, ["claudeCode", "codex"]],
    ["only Codex", { codex: true, antigravity: true }, ["codex"]],
    ["only Antigravity", { antigravity: true }, ["antigravityGemini", "antigravityClaude"]],
    ["nothing", {}, []],
  ])("turning on with %s offered chooses the defaults", (_what, offers, want) => {
    expect(defaultTargets(offersOf({ offers }))).toEqual(want);
  });

  it("lists each tool followed by its accounts, offered or chosen", () => {
    const o = offersOf({ offers: { claudeCode: true, codex: true, antigravity: false, accounts: { "codex-3": true, "claude-2": false, "nobody-2": true } } });
    expect(listedTargets(o, ["claudeCode@claude-4"])).toEqual(["claudeCode", "claudeCode@claude-2", "claudeCode@claude-4", "codex", "codex@codex-3", "antigravityGemini", "antigravityClaude"]);
    expect(targetName("claudeCode@claude-2", names.label, () => false)).toBe("Claude Code · Work");
    expect(targetName("codex", names.label, (b) => b === "codex")).toBe("Codex · codex");
    expect(targetName("antigravityGemini", names.label, () => true)).toBe("Antigravity: Gemini");
  });
});

describe("what the scheduler reports", () => {
  const at = Date.UTC(2026, 2, 14, 7, 0);
  const nameOf = (x: string) => targetName(x, names.label, () => false);
  it.each([
    ["no results", { at, results: [] }, null, ""],
    ["all ok", { at, results: [{ target: "claudeCode", outcome: "ok" }, { target: "claudeCode", account: "claude-2", outcome: "ok", reason: "modelUnsupported", model: "small" }] }, null,
      "Last run 14 Mar, 07:00: Claude Code + Claude Code · Work started. (Claude Code · Work: started with small)"],
    ["a partial run with a retry", { at, retry: true, results: [{ target: "codex", outcome: "ok" }, { target: "claudeCode", outcome: "timeout" }] }, null,
      "14 Mar, 07:00: Codex started; Claude Code did not: Claude Code did not answer in time. Trying again in 30 minutes, up to 3 times."],
    ["a failed run giving up", { at, results: [{ target: "codex", outcome: "exit", code: 4 }] }, at + 86_400_000,
      "14 Mar, 07:00: Codex did not start: Codex stopped with code 4. Next try at 07:00."],
    ["a failed run with nothing next", { at, results: [{ target: "codex", outcome: "noStart" }] }, null, "14 Mar, 07:00: Codex did not start: Codex could not be run."],
  ])("words %s", (_what, last, next, want) => {
    expect(lastRunLine(last, nameOf, next, "en-GB")).toBe(want);
  });

  it("names today or tomorrow from the later of next and now, and counts starts a day", () => {
    const now = Date.UTC(2026, 2, 14, 20, 0);
    expect(nextLine(now - 60_000, now, "en-GB")).toBe("Next start: today 20:00");
    expect(nextLine(Date.UTC(2026, 2, 15, 7, 0), now, "en-GB")).toBe("Next start: tomorrow 07:00");
    expect(nextLine(null, now)).toBe("");
    expect([perDay({ perDay: 7 }, "5:01"), perDay(null, "5:01"), perDay(null, "24:00"), perDay(null, "1:00")]).toEqual([7, 4, 1, 24]);
  });
});

describe("the block and its writes", () => {
  it("writes autoStart whole, keeping other keys, then asks the starter again", async () => {
    const { ctx, calls, written } = fakeContext({ autostart_state: { offers: { claudeCode: true } } }, JSON.stringify({ autoStart: { on: true, targets: ["codex"], extra: 1 } }));
    await writeAutoStart(ctx, { time: "6:30" });
    expect(written().at(-1).autoStart).toEqual({ on: true, time: "6:30", repeat: false, interval: "5:01", targets: ["codex"], agyMode: "remind", agyConsent: false, extra: 1 });
    expect(calls.map((c) => c.name)).toEqual(["settings_write", "autostart_state"]);
  });

  it("reads on from the settings document and shows the hint when nothing is offered", async () => {
    const off = fakeContext({ autostart_state: { offers: { claudeCode: false, codex: false, antigravity: false }, perDay: 4, next: null, now: 0, last: null } });
    await refreshStarter(off.ctx);
    const html = starterBlock(off.ctx, names);
    expect(html).toContain("data-as-on disabled");
    expect(html).toContain("Only tools that are installed and signed in can be started.");
    expect(html).not.toContain("data-as-time");
    const on = fakeContext({ autostart_state: { offers: { claudeCode: true, codex: true, antigravity: true }, perDay: 4, next: null, now: 0, last: null } }, JSON.stringify({ autoStart: { on: true, repeat: true, targets: ["antigravityGemini"] } }));
    await refreshStarter(on.ctx);
    const full = starterBlock(on.ctx, names);
    for (const want of ['data-as-on checked', 'data-as-target="antigravityGemini" checked', 'data-as-interval', "Up to 4 starts a day.", "At the start time you get a notification"]) expect(full).toContain(want);
  });
});
