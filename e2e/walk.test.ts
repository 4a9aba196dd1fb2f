// Walks every view of the popover page in every language, with sources and accounts in many
// states, and checks what a user can read: no text keeps a "{placeholder}" and no text is a bare
// text key that failed to resolve.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { FIXTURE_NOW, answer, fixtureSnapshot } from "../ui/testdata/snapshot";
import { LANGUAGES } from "../ui/strings";
import type { Snapshot } from "../ui/types";
import { openPage, sendSnapshot, pageSuite } from "./page";

const suite = pageSuite();

// Sources and accounts in the states a user meets: extra accounts signed in, signed out and
// waiting, Antigravity closed, Copilot from an organisation, a key source found without a key.
function richSnapshot(at: number): Snapshot {
  const snap = fixtureSnapshot();
  snap.at = at;
  snap.antigravity = null;
  snap.antigravityError = "antigravity: not running";
  snap.accountDefault = { claude: "me@example.com", codex: null };
  snap.accounts = [
    { id: "claude-2", tool: "claude", email: "second.account.person@example.com", plan: "max", data: answer("claude.json"), error: null, ageS: 2_000 },
    { id: "codex-2", tool: "codex", email: null, plan: null, data: null, error: "codex: not logged in", ageS: null },
    { id: "codex-3", tool: "codex", email: null, plan: null, data: null, error: null, ageS: null },
  ];
  snap.providers = snap.providers!.map((c) => {
    if (c.id === "a") return { ...c, state: "not_running", reading: null, error: "antigravity: not running" };
    if (c.id === "copilot") return { ...c, state: "managed_by_org" };
    if (c.id === "openrouter") return { ...c, state: "detected_not_configured", detected: true };
    if (c.id === "kiro") return { ...c, state: "auth_needed", error: "kiro: not logged in" };
    return c;
  });
  return snap;
}

const ACCOUNTS = {
  list: [
    { id: "claude-2", tool: "claude", email: "second.account.person@example.com", plan: "max", signedIn: true },
    { id: "codex-2", tool: "codex", email: null, plan: null, signedIn: false },
    { id: "codex-3", tool: "codex", email: null, plan: null, signedIn: null },
  ],
  defaults: { claude: "me@example.com", codex: null },
  installed: { claude: true, codex: true },
  max: 3,
};

// Every text a user can read or hear: each shown text node, and the tooltips, placeholders and
// labels.
async function readable(p: Page): Promise<string[]> {
  return p.evaluate(() => {
    const out: string[] = [];
    const app = document.getElementById("app")!;
    const walk = document.createTreeWalker(app, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      const text = n.textContent?.trim();
      if (text && n.parentElement?.checkVisibility()) out.push(text);
    }
    for (const el of app.querySelectorAll("[title], [placeholder], [aria-label]")) {
      for (const a of ["title", "placeholder", "aria-label"]) {
        const v = el.getAttribute(a);
        if (v) out.push(v);
      }
    }
    return out;
  });
}

async function check(p: Page, view: string): Promise<void> {
  const texts = await readable(p);
  const all = texts.join("\n");
  expect(all.length, view).toBeGreaterThan(20);
  const braces = texts.filter((x) => x.includes("{"));
  expect(braces, `${view}: text with a placeholder`).toEqual([]);
  // A key without a text shows as itself: a camel-case word such as "srcHow".
  const words = texts.flatMap((x) => x.match(/(?<![\p{L}\p{N}])\p{Ll}+\p{Lu}[\p{L}\p{N}]*/gu) ?? []);
  expect(words, `${view}: unresolved keys`).toEqual([]);
  expect((p as unknown as { errors: string[] }).errors, view).toEqual([]);
}

// Opens every guide of the sources block, one click at a time (each click draws anew).
async function openEveryGuide(p: Page): Promise<void> {
  if (await p.$("[data-src-more]:not([open])")) await p.click("[data-src-more] > summary");
  const ids = await p.$$eval("[data-src-how]", (els) => els.map((e) => e.getAttribute("data-src-how")!));
  for (const id of ids) {
    const closed = await p.$(`[data-src-how="${id}"][aria-expanded="false"]`);
    if (closed) await p.click(`[data-src-how="${id}"]`);
  }
}

describe("every view in every language", () => {
  it.each(LANGUAGES.map((l) => l.code))("%s shows no placeholder and no bare key", async (code) => {
    const p = await openPage(
      suite.browser(),
      suite.url(),
      {
        settings_read: JSON.stringify({ lang: code, accountNicks: { "claude-2": "Work" } }),
        accounts_state: ACCOUNTS,
        app_version: "1.2.0",
        check_update: { newer: true, latest: "1.3.0", current: "1.2.0" },
        error_reports_available: true,
        phone_state: { available: false },
        provider_key_state: { set: false },
        manus_key_state: { set: true, masked: "••••beef" },
        providers_detect: [],
        ntfy_send: null,
      },
      FIXTURE_NOW,
    );
    // Before the first snapshot, then with one.
    await check(p, `${code} welcome, checking`);
    await sendSnapshot(p, richSnapshot(FIXTURE_NOW));
    await check(p, `${code} welcome`);
    await p.click("[data-start]");
    await p.waitForSelector("#list [data-card]");
    await check(p, `${code} main`);
    await p.click("[data-history]");
    await p.waitForSelector(".chips");
    await check(p, `${code} history`);
    await p.click("[data-back]");
    await p.click("[data-settings]");
    await p.waitForSelector('[data-block="accounts"]');
    await p.click("[data-topic-new]");
    await p.waitForSelector('[data-qr-section="topic"]');
    await p.click("[data-check-update]");
    await p.click("[data-test-notify]");
    await p.click("[data-quit]");
    await p.waitForSelector("[data-quit-ask]");
    await openEveryGuide(p);
    await check(p, `${code} settings`);
    await p.close();
  });
});
