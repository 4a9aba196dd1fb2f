import { describe, expect, it } from "vitest";
import { card, nativeReadings } from "../testdata/snapshot";
import type { Reading } from "../types";
import { errorText, hostView, readingLines } from "./cards";
import { stateFromError } from "./registry";

const reading = (r: Partial<Reading>): Reading => ({ windows: [], balances: [], spend: [], detail: [], ...r });

describe("a source card as the panel reads it", () => {
  it("reads the engine's Kiro reading into cells and lines", () => {
    const view = hostView(card("kiro", "kiro", "local_file", nativeReadings["kiro-depleted.json"]!.reading), "en-GB");
    expect(view.cells).toEqual([{ id: "kiro:credits", kind: "mo", left: 0, resetsAt: 1775001600000, groupId: "kiro:main", group: null }]);
    expect(view.lines).toEqual(["Bonus credits left: 0", "Extra credits used: 42.75"]);
    expect(view).toMatchObject({ plan: "KIRO PRO+", depleted: true, empty: false, hasReading: true });
  });

  it("keeps only three-capital currencies and words each balance by its id", () => {
    const r = reading({
      balances: [
        { id: "or:key-left", amount: 4.5, unit: "money", currency: "USD" },
        { id: "ds:balance", amount: 10, unit: "money", currency: "cny" },
        { id: "x:topup", amount: 3.333, unit: "credits" },
      ],
      spend: [
        { id: "oa:month", amount: 12, currency: "USD", period: "mo" },
        { id: "oa:all", amount: 99, currency: "USD", period: null },
      ],
    });
    expect(readingLines(r, false, "en-GB")).toEqual(["Top-up credits left: 3.33", "Left on this key: 4.50 USD", "Spent this month: 12.00 USD", "Used: 99.00 USD"]);
    expect(readingLines(r, true, "en-GB")).not.toContain("Used: 99.00 USD");
  });

  it("drops windows of an unknown kind or a left outside 0..100 and names a 120-minute window", () => {
    const r = reading({
      windows: [
        { id: "k:a", kind: "s", leftPct: 50, resetsAt: null, group: null, groupId: "", mins: 120 },
        { id: "k:b", kind: "q" as never, leftPct: 50, resetsAt: null, group: null, groupId: "k:main", mins: null },
        { id: "k:c", kind: "w", leftPct: 101, resetsAt: null, group: null, groupId: "k:main", mins: null },
      ],
    });
    const view = hostView(card("kiro", "kiro", "local_file", r));
    expect(view.cells).toEqual([{ id: "k:a", kind: "120", left: 50, groupId: "kiro:main", group: null }]);
    expect(hostView(card("kiro", "kiro", "local_file", reading({}))).empty).toBe(true);
  });
});

describe("error texts", () => {
  it.each([
    ["c", null, "…"],
    ["c", "Claude Code: not signed in", "Claude Code is signed out."],
    ["a", "Antigravity is not running", "The app is not running. Open it to see its limits."],
    ["x", "codex: Authentication required", "Codex is signed out. Run codex in a terminal and sign in."],
    ["c", "unreadable answer (line 3)", "Claude Code gave an answer that could not be read."],
    ["g", "grok: format changed", "Grok changed its answer; the limits cannot be read."],
    ["copilot", "copilot: gh needs scope read:user", "The GitHub CLI needs one more permission. Run gh auth refresh -s read:user in a terminal, then click Refresh."],
    ["openai", "openai: key not accepted", "OpenAI API did not accept the admin key."],
    ["openrouter", "openrouter: key not accepted", "OpenRouter did not accept the key."],
    ["kiro", "kiro: not logged in", "Kiro is not signed in. Run kiro-cli login in a terminal."],
    ["jetbrains", "jetbrains: <b>boom</b>", "Could not read the limits: jetbrains: <b>boom</b>"],
  ])("%s %s", (id, error, want) => expect(errorText(id, error)).toBe(want));

  it.each([
    ["Claude Code is not installed", "not_detected"],
    ["codex: login required", "auth_needed"],
    ["managed by your org", "managed_by_org"],
    ["no limits in the answer", "format_changed"],
    ["boom", "error"],
  ])("the state of %s is %s", (error, want) => expect(stateFromError(error, null)).toBe(want));

  it("reads the state from the raw answer when there is no error", () => {
    expect(stateFromError(null, {})).toBe("ok");
    expect(stateFromError(null, null)).toBe("not_detected");
    expect(stateFromError(null, null, true)).toBe("detected_not_configured");
  });
});
