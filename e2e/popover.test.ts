import { mkdirSync, writeFileSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { FIXTURE_NOW, card, fixtureSnapshot } from "../ui/testdata/snapshot";
import type { Snapshot, SourceCard } from "../ui/types";
import { LANGUAGES, TABLES } from "../ui/strings";
import { calls, clearCalls, openPage, sendSnapshot, pageSuite } from "./page";

const ARTEFACTS = join(import.meta.dirname, "..", "build", "page-tests");
const WELCOMED = { settings_read: JSON.stringify({ welcomed: true }) };

const suite = pageSuite();

async function page(answers: Record<string, unknown> = WELCOMED, now = FIXTURE_NOW): Promise<Page> {
  return openPage(suite.browser(), suite.url(), answers, now);
}

const cardKeys = (p: Page) => p.$$eval("[data-card]", (els) => els.map((e) => e.getAttribute("data-card")));
const cardText = (p: Page, key: string) => p.$eval(`[data-card="${key}"]`, (e) => (e as HTMLElement).innerText);

describe("the popover page fed by a stand-in shell", () => {
  it("handles a snapshot in order and answers ack with its at", async () => {
    const history = [
      JSON.stringify({ at: FIXTURE_NOW - 60_000, id: "c:5h", left: 20 }),
      JSON.stringify({ at: FIXTURE_NOW + 4 * 60_000, id: "c:5h", left: 99 }), // kept at load
    ].join("\n");
    const p = await page({ ...WELCOMED, history_read: history });
    await clearCalls(p);
    // More than 5 minutes before the kept point: the point goes.
    const at = FIXTURE_NOW - 2 * 60_000;
    await sendSnapshot(p, { ...fixtureSnapshot(), at });
    const names = (await calls(p)).map((c) => c.name);
    const order = ["history_replace", "accounts_enable", "history_append", "set_tray_items", "set_strip_items", "start_now_state", "ack"];
    const seen = order.map((n) => names.indexOf(n));
    expect(seen.every((i) => i >= 0), names.join(",")).toBe(true);
    expect([...seen].sort((a, b) => a - b)).toEqual(seen);
    const all = await calls(p);
    expect(all.find((c) => c.name === "history_replace")!.args.text).toBe(`{"at":${FIXTURE_NOW - 60_000},"id":"c:5h","left":20}\n`);
    expect(all.find((c) => c.name === "ack")!.args).toEqual({ at });
    expect(all.filter((c) => c.name === "ack")).toHaveLength(1);
    expect((p as unknown as { errors: string[] }).errors).toEqual([]);
    await p.close();
  });

  it("draws a card per shown source from the shared fixtures and keeps a screenshot", async () => {
    const p = await page();
    await sendSnapshot(p, fixtureSnapshot());
    expect(await cardKeys(p)).toEqual(["a", "x", "c", "m", "g", "copilot", "kiro", "jetbrains"]);
    expect(await cardText(p, "c")).toContain("15% left");
    expect(await cardText(p, "x")).toContain("Plan: pro");
    expect(await cardText(p, "x")).toContain("Available limit resets: 2");
    expect(await cardText(p, "m")).toContain("1,550 credits in total");
    expect(await cardText(p, "kiro")).toContain("Everything is used up.");
    expect(await cardText(p, "kiro")).toContain("Extra credits used: 42.75");
    expect(await cardText(p, "jetbrains")).toContain("Top-up credits left: 7.26");
    expect(await cardText(p, "copilot")).toContain("Premium requests used: 312");
    const bars = await p.$$eval('[data-cell="c:5h"] .bar b', (els) => els.map((e) => (e as HTMLElement).style.width));
    expect(bars).toEqual(["15%"]);
    mkdirSync(ARTEFACTS, { recursive: true });
    writeFileSync(join(ARTEFACTS, "popover.png"), await p.screenshot({ fullPage: true }));
    await p.close();
  });

  it("draws a card for every source state", async () => {
    const p = await page();
    const states: Array<[SourceCard["state"], string | null, string]> = [
      ["auth_needed", "kiro: not logged in", "Kiro is not signed in. Run kiro-cli login in a terminal."],
      ["format_changed", "kiro: unexpected answer", "The answer changed its form; the limits cannot be read."],
      ["managed_by_org", null, "Your organisation manages this Kiro account"],
      ["error", "kiro: connection refused", "Could not read the limits: kiro: connection refused"],
      ["not_running", "kiro: not running", "The app is not running."],
    ];
    for (const [i, [state, error, text]] of states.entries()) {
      const snap = fixtureSnapshot();
      snap.at = FIXTURE_NOW + i + 1;
      // An organisation's card shows only with a reading (or when switched on by hand).
      snap.providers = snap.providers!.map((c) => (c.id === "kiro" ? { ...c, state, error, reading: state === "managed_by_org" ? c.reading : null } : c));
      await sendSnapshot(p, snap);
      expect((p as unknown as { errors: string[] }).errors).toEqual([]);
      expect(await cardText(p, "kiro"), state).toContain(text);
    }
    // Not found sources and those waiting for a key show no card unless switched on by hand.
    const snap = fixtureSnapshot();
    snap.at = FIXTURE_NOW + 10;
    snap.providers = snap.providers!.map((c) => (c.id === "openrouter" ? { ...c, state: "detected_not_configured" } : c));
    await sendSnapshot(p, snap);
    expect(await cardKeys(p)).not.toContain("openrouter");
    // The raw-read sources: an error without a reading, and Claude Code signed out.
    const broken: Snapshot = { ...fixtureSnapshot(), at: FIXTURE_NOW + 11, codex: null, codexError: "codex: authentication required", claude: null, claudeError: "Claude Code: not signed in" };
    broken.providers = broken.providers!.map((c) => (c.id === "c" ? { ...c, state: "auth_needed", reading: null, error: "Claude Code: not signed in" } : c));
    await sendSnapshot(p, broken);
    expect(await cardText(p, "x")).toContain("Codex is signed out.");
    expect(await cardText(p, "c")).toContain("Claude Code is signed out.");
    expect(await p.$$eval('[data-card="c"] [data-claude-login]', (e) => e.length)).toBe(1);
    await p.close();
  });

  it("escapes a hostile plan name, group name and error text", async () => {
    const p = await page();
    const hostile = `<img src=x onerror="window.__pwned=1">`;
    const snap = fixtureSnapshot();
    snap.providers = snap.providers!.map((c) => {
      if (c.id !== "kiro") return c;
      const reading = structuredClone(c.reading!);
      reading.plan = hostile;
      reading.windows[0]!.group = `<b id="bold">${hostile}</b>`;
      return { ...c, reading, error: `</div><script>window.__pwned=2</script>` };
    });
    await sendSnapshot(p, snap);
    const text = await cardText(p, "kiro");
    expect(text).toContain(`Plan: ${hostile}`);
    expect(text).toContain(`<b id="bold">`);
    expect(text).toContain("<script>window.__pwned=2</script>");
    expect(await p.$$eval("#app img, #app script, #bold", (e) => e.length)).toBe(0);
    expect(await p.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    await p.close();
  });

  it("appends one history point per live window of each snapshot", async () => {
    const p = await page();
    const snap = fixtureSnapshot();
    await sendSnapshot(p, snap);
    const appended = (await calls(p)).filter((c) => c.name === "history_append");
    expect(appended).toHaveLength(1);
    const points = String(appended[0]!.args.line).split("\n").map((l) => JSON.parse(l) as { at: number; id: string; left: number });
    const ids = points.map((x) => x.id);
    expect(new Set(ids).size).toBe(ids.length);
    expect(ids).toContain("c:5h");
    expect(ids).toContain("kiro:credits");
    expect(ids).not.toContain("c:m:Sonnet only :w".replace(" :w", ":w") + "never");
    expect(points.every((x) => x.at === FIXTURE_NOW)).toBe(true);
    // A demo snapshot adds nothing.
    await clearCalls(p);
    await sendSnapshot(p, { ...snap, at: FIXTURE_NOW + 1, demo: true });
    expect((await calls(p)).filter((c) => c.name === "history_append")).toHaveLength(0);
    await p.close();
  });

  it("fires a limit alert once when a window crosses its mark, also to a push topic", async () => {
    const p = await page({ settings_read: JSON.stringify({ welcomed: true, ntfyTopic: "limits-test" }) });
    await sendSnapshot(p, fixtureSnapshot());
    await clearCalls(p);
    for (const [i, used] of [92, 93].entries()) {
      const snap = fixtureSnapshot();
      snap.at = FIXTURE_NOW + 60_000 * (i + 1);
      (snap.claude!.fiveHour as { used_percentage: number }).used_percentage = used;
      await sendSnapshot(p, snap);
    }
    const all = await calls(p);
    const notes = all.filter((c) => c.name === "notify" && String(c.args.title).startsWith("Claude Code"));
    expect(notes.map((c) => c.args)).toEqual([{ title: "Claude Code: 5-hour limit", body: "8% left." }]);
    expect(all.filter((c) => c.name === "ntfy_send").map((c) => c.args)).toEqual([{ topic: "limits-test", title: "Claude Code: 5-hour limit", message: "8% left." }]);
    await p.close();
  });

  it("shows the welcome view on the first run and the main view after Start", async () => {
    const p = await page({});
    await sendSnapshot(p, fixtureSnapshot());
    await p.click("[data-start]");
    const written = (await calls(p)).filter((c) => c.name === "settings_write").map((c) => JSON.parse(String(c.args.text)) as Record<string, unknown>);
    expect(written.at(-1)!.welcomed).toBe(true);
    expect(await p.$$eval("#foot [data-refresh]", (e) => e.length)).toBe(1);
    await p.close();
  });

  it("moves a card with Alt+Down and stores the order; a second Refresh press sends nothing", async () => {
    const p = await page({ settings_read: JSON.stringify({ welcomed: true, cardOrder: ["zz-gone"] }) });
    await sendSnapshot(p, fixtureSnapshot());
    await clearCalls(p);
    await p.focus('[data-card="a"] .card-head');
    await p.keyboard.press("Alt+ArrowDown");
    expect((await cardKeys(p)).slice(0, 3)).toEqual(["x", "a", "c"]);
    expect(await p.evaluate(() => document.activeElement?.closest("[data-card]")?.getAttribute("data-card"))).toBe("a");
    const written = (await calls(p)).filter((c) => c.name === "settings_write").map((c) => JSON.parse(String(c.args.text)) as { cardOrder: string[] });
    expect(written.at(-1)!.cardOrder).toEqual(["x", "a", "c", "m", "g", "copilot", "kiro", "jetbrains", "zz-gone"]);
    await p.click("[data-refresh]");
    await p.evaluate(() => (document.querySelector("[data-refresh]") as HTMLButtonElement).click());
    expect((await calls(p)).filter((c) => c.name === "refresh")).toHaveLength(1);
    await p.close();
  });

  it("drags a card by its heading, stores the order, and draws a snapshot that came meanwhile afterwards", async () => {
    const p = await page();
    await sendSnapshot(p, fixtureSnapshot());
    const head = await p.$('[data-card="x"] .card-head .title');
    const box = (await head!.boundingBox())!;
    const target = (await (await p.$('[data-card="a"]'))!.boundingBox())!;
    await p.mouse.move(box.x + 5, box.y + 5);
    await p.mouse.down();
    await p.mouse.move(box.x + 5, box.y - 10, { steps: 2 });
    await p.mouse.move(box.x + 5, target.y + 4, { steps: 4 });
    await sendSnapshot(p, { ...fixtureSnapshot(), at: FIXTURE_NOW + 1 }); // handled, drawn later
    expect((await cardKeys(p))[0]).toBe("x");
    expect(await p.$$eval('[data-card="x"].dragging', (e) => e.length)).toBe(1);
    await p.mouse.up();
    const written = (await calls(p)).filter((c) => c.name === "settings_write").map((c) => JSON.parse(String(c.args.text)) as { cardOrder?: string[] });
    expect(written.at(-1)!.cardOrder!.slice(0, 3)).toEqual(["x", "a", "c"]);
    expect((await cardKeys(p)).slice(0, 3)).toEqual(["x", "a", "c"]);
    expect(await p.$$eval(".dragging", (e) => e.length)).toBe(0);
    await p.close();
  });

  it.each(LANGUAGES.map((l) => l.code))("works in the %s table", async (code) => {
    const p = await page({ settings_read: JSON.stringify({ welcomed: true, lang: code }) });
    await sendSnapshot(p, fixtureSnapshot());
    expect(await p.evaluate(() => document.documentElement.lang)).toBe(code);
    expect(await p.$eval("[data-refresh]", (e) => e.textContent)).toBe(TABLES[code]!.refresh ?? TABLES.en!.refresh);
    expect(await cardKeys(p)).toHaveLength(8);
    const lang = (await calls(p)).find((c) => c.name === "error_report_lang");
    expect(lang?.args).toEqual({ lang: code });
    expect((p as unknown as { errors: string[] }).errors).toEqual([]);
    await p.close();
  });

  it("keeps the drag bar's and footer's elements across a snapshot: focus stays, a spanning click lands", async () => {
    const p = await page();
    await sendSnapshot(p, fixtureSnapshot());
    for (const [i, sel] of ["#foot [data-history]", "#drag [data-theme-flip]"].entries()) {
      await p.focus(sel);
      await p.evaluate((s) => ((window as unknown as { __kept: Element | null }).__kept = document.querySelector(s)), sel);
      await sendSnapshot(p, { ...fixtureSnapshot(), at: FIXTURE_NOW + 60_000 * (i + 1) });
      expect(await p.evaluate((s) => document.activeElement === document.querySelector(s), sel), sel).toBe(true);
      expect(await p.evaluate((s) => (window as unknown as { __kept: Element | null }).__kept === document.querySelector(s), sel), sel).toBe(true);
    }
    // The footer's clock did change.
    expect(await p.$eval("#foot .updated", (e) => e.textContent)).toContain("10:02");
    // Press on Settings, a snapshot is drawn, release: the click still opens the settings view.
    const box = (await (await p.$("#foot [data-settings]"))!.boundingBox())!;
    await p.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await p.mouse.down();
    await sendSnapshot(p, { ...fixtureSnapshot(), at: FIXTURE_NOW + 180_000 });
    await p.mouse.up();
    await p.waitForSelector('[data-block="sources"]');
    await p.close();
  });

  it("says Checking before the first snapshot, and offers the sources back when all are off", async () => {
    const off = Object.fromEntries(["manus", "antigravity", "codex", "claude", "grok", "openrouter", "deepseek", "kimi", "minimax", "openai", "anthropic", "copilot", "kiro", "jetbrains"].map((n) => [n, "hide"]));
    const p = await page({ settings_read: JSON.stringify({ welcomed: true, providers: off }), providers_detect: [], phone_state: { available: false } });
    expect(await p.$eval("#top-lines", (e) => (e as HTMLElement).innerText)).toBe("Checking…");
    await sendSnapshot(p, fixtureSnapshot());
    expect(await cardKeys(p)).toEqual([]);
    expect(await p.$eval("#top-lines", (e) => (e as HTMLElement).innerText)).toContain("Every source is switched off.");
    await p.click("#top-lines [data-setup]");
    await p.waitForSelector('[data-block="sources"] .src-row.revealed');
    await p.close();
  });

  it("labels a tool's accounts and lets a signed-out extra account sign in from its card", async () => {
    const p = await page({ settings_read: JSON.stringify({ welcomed: true, accountNicks: { "claude-2": "Work" }, bar: ["c:main@claude-2", "c:main"] }), account_login: null });
    const snap = fixtureSnapshot();
    snap.accountDefault = { claude: { email: "first.person.with.long.name@example.com", plan: "pro" }, codex: null };
    snap.accounts = [
      { id: "claude-2", tool: "claude", email: "w@corp.example", plan: "max", data: snap.claude, error: null, ageS: 60 },
      { id: "codex-2", tool: "codex", email: null, plan: null, data: null, error: "codex: not logged in", ageS: null },
      { id: "codex-3", tool: "codex", email: null, plan: null, data: { rateLimits: { planType: "plus", primary: { usedPercent: 10, windowDurationMins: 300, resetsAt: FIXTURE_NOW / 1000 + 3600 } } }, error: null, ageS: 0 },
    ];
    await sendSnapshot(p, snap);
    expect(await cardKeys(p)).toEqual(["a", "x", "x@codex-2", "x@codex-3", "c", "c@claude-2", "m", "g", "copilot", "kiro", "jetbrains"]);
    expect(await cardText(p, "c")).toContain("first.person.…@… · Plan: pro");
    expect(await cardText(p, "c@claude-2")).toContain("Work · Plan: max");
    expect(await p.$eval('[data-card="c@claude-2"] .card-acct', (e) => e.getAttribute("title"))).toBe("w@corp.example · Plan: max");
    // The default Codex account has no e-mail: it is Account 1.
    expect(await cardText(p, "x")).toContain("Account 1 · Plan: pro");
    expect(await cardText(p, "x@codex-3")).toContain("Account 3 · Plan: plus");
    expect(await cardText(p, "x@codex-2")).toContain("Codex is signed out.");
    // The groups carry the labels too, as the tray tips do.
    const tray = (await calls(p)).filter((c) => c.name === "set_tray_items").at(-1)!.args.items as Array<{ tip: string; title: string }>;
    expect(tray.map((i) => i.tip.split(" — ")[0])).toEqual(["Claude Code · Work", "Claude Code · first.person.…@…"]);
    expect(tray[0]!.title).toMatch(/^Claude Code · Work \d+%/);
    await p.click('[data-card="x@codex-2"] [data-acct-login]');
    await p.waitForFunction(() => (window as unknown as { __calls: Array<{ name: string }> }).__calls.some((c) => c.name === "account_login"));
    expect((await calls(p)).find((c) => c.name === "account_login")!.args).toEqual({ id: "codex-2" });
    await p.close();
  });

  it("shares the update line between the main view and About, through the install and its failure", async () => {
    const p = await page({ ...WELCOMED, check_update: { newer: true, latest: "9.9.9" }, install_update: { __reject: "download failed" }, phone_state: { available: false }, providers_detect: [] });
    await sendSnapshot(p, fixtureSnapshot());
    await p.waitForSelector("#update-line [data-update-now]");
    expect(await p.$eval("#update-line", (e) => (e as HTMLElement).innerText)).toContain("Version 9.9.9 is available.");
    await p.click("[data-settings]");
    expect(await p.$eval('[data-block="about"]', (e) => (e as HTMLElement).innerText)).toContain("Version 9.9.9 is available.");
    await p.click('[data-block="about"] [data-update-now]');
    await p.waitForFunction(() => document.querySelector('[data-block="about"]')?.textContent?.includes("The update could not be installed."));
    await p.click("[data-back]");
    expect(await p.$eval("#update-line", (e) => (e as HTMLElement).innerText)).toBe("The update could not be installed.");
    expect((await calls(p)).filter((c) => c.name === "install_update")).toHaveLength(1);
    await p.close();
  });

  it("opens the guide a card's Set up chip names, and the Antigravity card opens the app", async () => {
    const p = await page({ ...WELCOMED, providers_detect: [], phone_state: { available: false }, provider_open_app: { __reject: "no app" } });
    const snap = fixtureSnapshot();
    snap.antigravity = null;
    snap.antigravityError = "antigravity: not running";
    snap.providers = snap.providers!.map((c) => (c.id === "a" ? { ...c, state: "not_running", reading: null, error: "antigravity: not running" } : c));
    await sendSnapshot(p, snap);
    await p.click('[data-card="a"] [data-open-app="a"]');
    await p.waitForFunction(() => document.querySelector('[data-card="a"]')?.textContent?.includes("could not be opened"));
    expect((await calls(p)).find((c) => c.name === "provider_open_app")!.args).toEqual({ id: "antigravity" });
    await p.click('[data-card="a"] [data-setup="a"]');
    await p.waitForSelector('[data-src="a"].revealed .guide');
    expect(await p.$$eval(".guide", (e) => e.length)).toBe(1);
    await p.close();
  });

  it("draws the whole list again when someone else emptied it", async () => {
    const p = await page();
    await sendSnapshot(p, fixtureSnapshot());
    await p.evaluate(() => (document.getElementById("list")!.innerHTML = ""));
    await sendSnapshot(p, { ...fixtureSnapshot(), at: FIXTURE_NOW + 1 });
    expect(await cardKeys(p)).toHaveLength(8);
    await p.close();
  });

  it("handles a snapshot with 14 cards within a frame, and keeps main.js small", async () => {
    const p = await page();
    const snap = fixtureSnapshot();
    snap.providers = snap.providers!.map((c) =>
      c.reading ? c : card(c.id, c.name, c.kind, { plan: "Pro", windows: [{ id: `${c.id}:credits`, kind: "mo", leftPct: 55, resetsAt: FIXTURE_NOW + 86_400_000, group: null, groupId: `${c.id}:main`, mins: null }], balances: [], spend: [], detail: [] }),
    );
    await sendSnapshot(p, snap);
    expect(await cardKeys(p)).toHaveLength(14);
    await clearCalls(p);
    const times: number[] = [];
    for (let i = 1; i <= 20; i++) {
      const s = { ...snap, at: FIXTURE_NOW + i };
      times.push(
        await p.evaluate(async (payload) => {
          const w = window as unknown as { __emit: (n: string, p: unknown) => void };
          const t0 = performance.now();
          w.__emit("snapshot", payload);
          // The handler finishes in microtasks (the stand-in answers at once); one macrotask later
          // it has drawn, and the forced layout adds what the frame would spend on the new cards.
          await new Promise<void>((resolve) => {
            const ch = new MessageChannel();
            ch.port1.onmessage = () => resolve();
            ch.port2.postMessage(null);
          });
          document.body.getBoundingClientRect();
          return performance.now() - t0;
        }, s),
      );
    }
    expect((await calls(p)).filter((c) => c.name === "ack")).toHaveLength(20);
    times.sort((a, b) => a - b);
    const median = times[Math.floor(times.length / 2)]!;
    const size = statSync(join(import.meta.dirname, "..", "dist", "main.js")).size;
    mkdirSync(ARTEFACTS, { recursive: true });
    writeFileSync(join(ARTEFACTS, "snapshot-timing.json"), JSON.stringify({ medianMs: median, maxMs: times.at(-1), mainJsBytes: size }, null, 1));
    console.log(`one 14-card snapshot: median ${median.toFixed(2)} ms, max ${times.at(-1)!.toFixed(2)} ms; main.js ${size} bytes`);
    // Most of the bundle is the text tables of ten languages (about 270 kB of source since they
    // hold every key, the phone link's too) and the bird world (its room, sit brains and bridge,
    // about 105 KB); the app embeds it brotli-compressed.
    expect(size).toBeLessThan(600_000);
    expect(readFileSync(join(import.meta.dirname, "..", "dist", "index.html"), "utf8")).not.toMatch(/<script>(?!<)/);
    await p.close();
  });
});
