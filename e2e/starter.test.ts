// Start-now buttons, the consent view, the strip's start buttons and the scheduled starter block in
// Chromium, over the stand-in shell.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { FIXTURE_NOW, fixtureSnapshot } from "../ui/testdata/snapshot";
import type { Snapshot } from "../ui/types";
import { pageSuite, calls, clearCalls, openPage, openStrip, sendSnapshot, type Call } from "./page";

const suite = pageSuite();

const READY = { claudeCode: "ready", codex: "ready", antigravity: "ready", agyConsent: false };
const errors = (p: Page) => (p as unknown as { errors: string[] }).errors;
const named = async (p: Page, name: string) => (await calls(p)).filter((c) => c.name === name);
const waitCall = (p: Page, name: string, n = 1) =>
  p.waitForFunction(([nm, k]) => (window as unknown as { __calls: Call[] }).__calls.filter((c) => c.name === nm).length >= (k as number), [name, n] as const);
const lastWrite = async (p: Page) => {
  const w = await named(p, "settings_write");
  return JSON.parse(String(w[w.length - 1]!.args.text)) as { autoStart?: Record<string, unknown> };
};

// The shared snapshot with Antigravity's two groups under the names that carry start targets.
function snapshot(): Snapshot {
  const snap = fixtureSnapshot();
  const groups = (snap.antigravity as { quotaSummary: { groups: Array<{ displayName: string }> } }).quotaSummary.groups;
  groups[0]!.displayName = "Gemini models";
  groups[1]!.displayName = "Claude and GPT models";
  return snap;
}

async function popover(answers: Record<string, unknown>, settings: Record<string, unknown> = {}): Promise<Page> {
  const p = await openPage(suite.browser(), suite.url(), { settings_read: JSON.stringify({ welcomed: true, ...settings }), start_now_state: READY, phone_state: { available: false }, ...answers }, FIXTURE_NOW);
  await sendSnapshot(p, snapshot());
  await p.waitForSelector('[data-start-now="claudeCode"]');
  return p;
}

describe("start-now buttons in the popover", () => {
  it("sends one start_now for a double press and shows the result", async () => {
    const p = await popover({ start_now: { outcome: "ok", reason: "modelUnsupported", model: "small-1", code: null } });
    await clearCalls(p);
    await p.evaluate(() => {
      const b = document.querySelector<HTMLButtonElement>('[data-start-now="claudeCode"]')!;
      b.click();
      b.click();
    });
    await p.waitForFunction(() => document.querySelector('[data-card="c"] .start-status')?.textContent === "Started");
    expect((await named(p, "start_now")).map((c) => c.args)).toEqual([{ target: "claudeCode" }]);
    expect(await p.$eval('[data-start-reason="claudeCode"]', (e) => (e as HTMLElement).innerText)).toBe("started with small-1");
    expect(await p.$eval('[data-card="c"] [data-start-now="claudeCode"]', (e) => e.getAttribute("title"))).toContain("Started (started with small-1)");
    expect(errors(p)).toEqual([]);
    await p.close();
  });

  it("shows a failed start with its reason", async () => {
    const p = await popover({ start_now: { outcome: "exit", reason: "limit", code: 1, model: null } });
    await p.click('[data-start-now="codex"]');
    await p.waitForSelector('[data-start-reason="codex"]');
    expect(await p.$eval('[data-start-reason="codex"]', (e) => (e as HTMLElement).innerText)).toBe("the limit is used up");
    expect(await p.$eval('[data-start-now="codex"]', (e) => e.className)).toContain("fail");
    // The strip's items carry the same message.
    const sent = (await named(p, "set_strip_items")).at(-1)!.args.items as Array<{ start?: { target: string; kind?: string } }>;
    expect(sent.map((i) => i.start)).toContainEqual(expect.objectContaining({ target: "codex", kind: "fail", reason: "the limit is used up" }));
    await p.close();
  });

  it("moves a short status that has no room beside its button to the reason line, and back when the panel widens", async () => {
    const p = await popover({ start_now: { outcome: "exit", reason: "limit", code: 1, model: null } });
    await p.click('[data-start-now="codex"]');
    await p.waitForSelector('[data-start-reason="codex"] .start-why');
    const seen = () =>
      p.evaluate(() => {
        const status = document.querySelector<HTMLElement>('[data-status-of="codex"]')!;
        const line = document.querySelector<HTMLElement>('[data-start-reason="codex"]')!;
        return { beside: status.checkVisibility(), line: line.innerText };
      });
    expect(await seen()).toEqual({ beside: true, line: "the limit is used up" });
    // Too narrow for the status beside the button: the shell grants a narrower panel.
    await p.setViewportSize({ width: 150, height: 800 });
    await p.waitForFunction(() => !document.querySelector<HTMLElement>('[data-status-of="codex"]')!.checkVisibility());
    expect(await seen()).toEqual({ beside: false, line: "Did not start · the limit is used up" });
    await p.setViewportSize({ width: 380, height: 800 });
    await p.waitForFunction(() => document.querySelector<HTMLElement>('[data-status-of="codex"]')!.checkVisibility());
    expect(await seen()).toEqual({ beside: true, line: "the limit is used up" });
    await p.close();
  });

  it("opens the consent view for Antigravity without consent, sends nothing, and starts once agreed", async () => {
    const p = await popover({ start_now: { outcome: "ok", reason: null, model: null, code: null } }, { autoStart: { on: true, time: "6:00" } });
    await clearCalls(p);
    const target = "antigravityClaude";
    await p.click(`[data-start-now="${target}"]`);
    await p.waitForSelector("[data-consent-accept]");
    expect(await named(p, "start_now")).toEqual([]);
    // The native side reads the consent from the settings it was just sent.
    await p.evaluate((v) => ((window as unknown as { __answers: Record<string, unknown> }).__answers.start_now_state = v), { ...READY, agyConsent: true });
    await p.click("[data-consent-accept]");
    await waitCall(p, "start_now");
    expect((await named(p, "start_now"))[0]!.args).toEqual({ target });
    expect((await lastWrite(p)).autoStart).toEqual({ on: true, time: "6:00", agyConsent: true });
    await p.waitForSelector(`[data-start-now="${target}"].ok`);
    expect(errors(p)).toEqual([]);
    await p.close();
  });

  it("has no button where the word is no", async () => {
    const p = await popover({ start_now_state: { ...READY, codex: "no", antigravity: "no" } });
    expect(await p.$$eval("[data-start-now]", (els) => [...new Set(els.map((e) => e.getAttribute("data-start-now")))])).toEqual(["claudeCode"]);
    await p.close();
  });
});

describe("the strip's start buttons", () => {
  it("asks the popover to start, or to show why for a failed one", async () => {
    const items = [
      { title: "Claude 40%", level: 40, pace: null, tip: null, id: "c:main", start: { target: "claudeCode", label: "Start Claude Code's window now", out: false } },
      { title: "Codex 20%", level: 20, pace: null, tip: null, id: "x:codex", start: { target: "codex", label: "x", out: false, kind: "fail", short: "Did not start", full: "Codex: Did not start", reason: "no connection" } },
      { title: "Odd", level: 1, pace: null, tip: null, id: "odd", start: { target: "claudeCode@codex-2", label: "x", out: false } },
    ];
    const p = await openStrip(suite.browser(), suite.url(), { strip_items: items });
    await p.waitForSelector('button.go[data-target="claudeCode"]');
    expect(await p.$$eval("button.go", (els) => els.map((e) => [e.getAttribute("data-target"), e.className]))).toEqual([["claudeCode", "go"], ["codex", "go st-fail"]]);
    expect(await p.$eval('.go[data-target="codex"]', (e) => e.getAttribute("title"))).toBe("Codex: Did not start Click to see why.");
    await p.click('.go[data-target="claudeCode"]');
    await p.click('.go[data-target="codex"]');
    const emitted = (await calls(p)).filter((c) => c.name === "page_event").map((c) => [c.args.name, c.args.payload]);
    expect(emitted).toEqual([["start-now", "claudeCode"], ["start-why", "codex"]]);
    expect(errors(p)).toEqual([]);
    await p.close();
  });

  it("starts from a strip press and opens the panel for consent", async () => {
    const p = await popover({ start_now: { outcome: "ok" } });
    await clearCalls(p);
    await p.evaluate(() => (window as unknown as { __emit: (n: string, v: unknown) => void }).__emit("start-now", "codex"));
    await waitCall(p, "start_now");
    await p.evaluate(() => (window as unknown as { __emit: (n: string, v: unknown) => void }).__emit("start-now", "antigravityGemini"));
    await waitCall(p, "strip_show_panel");
    await p.waitForSelector("[data-consent-accept]");
    expect((await named(p, "start_now")).map((c) => c.args.target)).toEqual(["codex"]);
    await p.close();
  });
});

describe("the scheduled starter block", () => {
  const STATE = {
    offers: { claudeCode: true, codex: true, antigravity: true },
    perDay: 4,
    next: FIXTURE_NOW + 3_600_000,
    now: FIXTURE_NOW,
    last: { at: FIXTURE_NOW - 3_600_000, counted: true, retry: false, results: [{ outcome: "ok", target: "codex" }] },
  };

  async function settings(stored: Record<string, unknown> = {}): Promise<Page> {
    const p = await popover({ autostart_state: STATE, autostart_get: false }, stored);
    await p.click("[data-settings]");
    await p.waitForSelector("[data-as-on]:not([disabled])");
    await clearCalls(p);
    return p;
  }

  it("turns on with the default targets, keeps the last one ticked and shows the last run", async () => {
    const p = await settings();
    await p.click("[data-as-on]");
    await p.waitForSelector('[data-as-target="claudeCode"]:checked');
    expect((await lastWrite(p)).autoStart).toMatchObject({ on: true, targets: ["claudeCode", "codex"], time: "07:00", interval: "5:01", agyMode: "remind", agyConsent: false });
    await p.click('[data-as-target="claudeCode"]');
    await p.waitForSelector('[data-as-target="claudeCode"]:not(:checked)');
    await p.click('[data-as-target="codex"]');
    expect(await p.isChecked('[data-as-target="codex"]')).toBe(true);
    expect((await lastWrite(p)).autoStart!.targets).toEqual(["codex"]);
    const text = await p.$eval('[data-block="autostart"]', (e) => (e as HTMLElement).innerText);
    expect(text).toContain("Next start: today 11:00");
    expect(text).toContain("Last run 14 Mar, 09:00: Codex started.");
    expect(errors(p)).toEqual([]);
    await p.close();
  });

  it("takes valid times and intervals, normalised, and keeps a bad interval in the field with a note", async () => {
    const p = await settings({ autoStart: { on: true, repeat: true, targets: ["codex"] } });
    // Typed, then left: the field's own change event.
    const commit = async (sel: string, value: string) => {
      await p.fill(sel, value);
      await p.$eval(sel, (e) => (e as HTMLInputElement).blur());
    };
    await commit("[data-as-interval]", "24:01");
    await p.waitForSelector('[data-block="autostart"] .note');
    expect(await p.inputValue("[data-as-interval]")).toBe("24:01");
    expect(await named(p, "settings_write")).toEqual([]);
    await commit("[data-as-interval]", "05:01");
    await waitCall(p, "settings_write");
    expect((await lastWrite(p)).autoStart!.interval).toBe("5:01");
    expect(await p.inputValue("[data-as-interval]")).toBe("5:01");
    expect(await p.$('[data-block="autostart"] .note')).toBeNull();
    await commit("[data-as-interval]", "24:00");
    await waitCall(p, "settings_write", 2);
    expect((await lastWrite(p)).autoStart!.interval).toBe("24:00");
    await commit("[data-as-time]", "07:60");
    expect(await p.inputValue("[data-as-time]")).toBe("07:00");
    await commit("[data-as-time]", "7:00");
    await waitCall(p, "settings_write", 3);
    expect((await lastWrite(p)).autoStart!.time).toBe("7:00");
    expect(errors(p)).toEqual([]);
    await p.close();
  });

  it("asks for consent before Antigravity starts automatically, and reminding drops the consent", async () => {
    const p = await settings({ autoStart: { on: true, targets: ["antigravityClaude"] } });
    await p.click('[data-as-agy="auto"]');
    await p.waitForSelector("[data-as-consent]");
    expect(await named(p, "settings_write")).toEqual([]);
    await p.click("[data-as-consent]");
    await p.waitForSelector('[data-as-agy="auto"][aria-pressed="true"]');
    expect((await lastWrite(p)).autoStart).toMatchObject({ agyMode: "auto", agyConsent: true });
    await p.click('[data-as-agy="remind"]');
    await p.waitForSelector('[data-as-agy="remind"][aria-pressed="true"]');
    expect((await lastWrite(p)).autoStart).toMatchObject({ agyMode: "remind", agyConsent: false });
    await p.close();
  });
});
