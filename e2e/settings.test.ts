// The settings, sources, accounts and welcome views in Chromium, over the stand-in shell.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { FIXTURE_NOW, fixtureSnapshot } from "../ui/testdata/snapshot";
import type { Snapshot } from "../ui/types";
import { calls, clearCalls, openPage, sendSnapshot, pageSuite, type Call } from "./page";

const ARTEFACTS = join(import.meta.dirname, "..", "build", "page-tests");

const suite = pageSuite();

const reject = (text: string) => ({ __reject: text });
const unbound = (name: string) => reject(`${name} is not available yet`);

// The later issues' commands answer as the dispatcher does before they are bound.
const LATER = {
  autostart_get: unbound("autostart_get"),
  autostart_set: unbound("autostart_set"),
  autostart_state: unbound("autostart_state"),
  check_update: unbound("check_update"),
  github_device_state: unbound("github_device_state"),
  phone_state: { available: false },
};

function snapshot(): Snapshot {
  const snap = fixtureSnapshot();
  // OpenRouter is found but has no key yet.
  snap.providers = snap.providers!.map((c) => (c.id === "openrouter" ? { ...c, state: "detected_not_configured", detected: true } : c));
  return snap;
}

async function openSettings(answers: Record<string, unknown>): Promise<Page> {
  const p = await openPage(suite.browser(), suite.url(), { settings_read: JSON.stringify({ welcomed: true }), ...LATER, ...answers }, FIXTURE_NOW);
  await sendSnapshot(p, snapshot());
  await p.click("[data-settings]");
  await p.waitForSelector('[data-block="sources"]');
  return p;
}

const setAnswer = (p: Page, name: string, value: unknown) =>
  p.evaluate(([n, v]) => ((window as unknown as { __answers: Record<string, unknown> }).__answers[n as string] = v), [name, value] as const);
const lastWrite = async (p: Page) => {
  const w = (await calls(p)).filter((c) => c.name === "settings_write");
  return JSON.parse(String(w[w.length - 1]!.args.text)) as Record<string, unknown>;
};
const errors = (p: Page) => (p as unknown as { errors: string[] }).errors;
const waitCall = (p: Page, name: string) =>
  p.waitForFunction((n) => (window as unknown as { __calls: Call[] }).__calls.some((c) => c.name === n), name);

describe("the settings view", () => {
  it("draws its blocks in order, with the not-yet-bound controls disabled and a note", async () => {
    const p = await openSettings({});
    const blocks = await p.$$eval("[data-block]", (els) => els.map((e) => e.getAttribute("data-block")));
    expect(blocks).toEqual(["menubar", "meter", "world", "limits", "autostart", "alerts", "phonelink", "phone", "general", "sources", "about"]);
    await p.waitForSelector("[data-launch][disabled]");
    await p.waitForSelector("[data-as-on][disabled]");
    expect(await p.$eval('[data-block="general"]', (e) => (e as HTMLElement).innerText)).toContain("This is not available in this version yet.");
    // The update check answers the same way: one short note, no error.
    await p.click("[data-check-update]");
    await p.waitForFunction(() => document.querySelector('[data-block="about"]')!.textContent!.includes("not available in this version yet"));
    // GitHub sign-in for Copilot: the button is there, disabled, with the same note.
    await p.click('[data-src-how="copilot"]');
    await p.waitForSelector('[data-src="copilot"] [data-gh-start][disabled]');
    expect(await p.$eval('[data-src="copilot"]', (e) => (e as HTMLElement).innerText)).toContain("not available in this version yet");
    expect(errors(p)).toEqual([]);
    mkdirSync(ARTEFACTS, { recursive: true });
    await p.setViewportSize({ width: 380, height: 3200 });
    writeFileSync(join(ARTEFACTS, "settings.png"), await p.screenshot({ fullPage: true }));
    await p.close();
  });

  it("saves a key, shows only its masked form and removes it again", async () => {
    const key = "sk-or-v1-0123456789abcdefSECRET7f3a";
    const p = await openSettings({ provider_key_state: { set: false, masked: null } });
    expect(await p.$eval('[data-src="openrouter"] .src-status', (e) => e.textContent)).toBe("Add a key in Settings to see this source.");
    await p.click('[data-src-how="openrouter"]');
    await p.fill('input[data-key-field="openrouter"]', key);
    expect(await p.getAttribute('input[data-key-field="openrouter"]', "type")).toBe("password");
    await setAnswer(p, "provider_key_save", "••••7f3a");
    await setAnswer(p, "provider_key_state", { set: true, masked: "••••7f3a" });
    await clearCalls(p);
    await p.click('[data-key-save="openrouter"]');
    await p.waitForSelector('[data-src="openrouter"] .key-stored');
    const row = await p.$eval('[data-src="openrouter"]', (e) => (e as HTMLElement).innerText);
    expect(row).toContain("Key in use: ••••7f3a");
    expect(row).toContain("OpenRouter accepted the key.");
    const save = (await calls(p)).find((c) => c.name === "provider_key_save")!;
    expect(save.args).toEqual({ id: "openrouter", key });
    expect(await p.content()).not.toContain("SECRET");
    // A stored key hides the steps and links, and a fresh key state was asked.
    expect(await p.$('[data-src="openrouter"] ol.steps')).toBeNull();
    expect((await calls(p)).some((c) => c.name === "provider_key_state" && c.args.id === "openrouter")).toBe(true);

    await setAnswer(p, "provider_key_state", { set: false, masked: null });
    await p.click('[data-key-remove="openrouter"]');
    await p.waitForSelector('input[data-key-field="openrouter"]');
    expect(await p.$eval('[data-src="openrouter"]', (e) => (e as HTMLElement).innerText)).toContain("The OpenRouter key was removed.");
    expect((await calls(p)).some((c) => c.name === "provider_key_remove" && c.args.id === "openrouter")).toBe(true);
    expect(errors(p)).toEqual([]);
    await p.close();
  });

  it.each([
    ["OpenRouter key not accepted", "OpenRouter did not accept the key."],
    ["OpenRouter key looks wrong", "The OpenRouter key does not look right."],
    ["openrouter: no connection", "Could not read the limits: openrouter: no connection"],
    ["provider_key_save is not available yet", "This is not available in this version yet."],
  ])("shows the provider's verdict %j", async (verdict, shown) => {
    const p = await openSettings({ provider_key_state: { set: false, masked: null }, provider_key_save: reject(verdict) });
    await p.click('[data-src-how="openrouter"]');
    await p.fill('input[data-key-field="openrouter"]', "sk-or-bad");
    await p.press('input[data-key-field="openrouter"]', "Enter");
    await p.waitForFunction((t) => document.querySelector('[data-src="openrouter"]')!.textContent!.includes(t), shown);
    expect(await p.inputValue('input[data-key-field="openrouter"]')).toBe("");
    await p.close();
  });

  it("switches Grok off through the visibility command and saves its answer", async () => {
    const p = await openSettings({ provider_visibility_set: { grok: "hide" } });
    await clearCalls(p);
    await p.click('[data-src-switch="grok"]');
    await waitCall(p, "settings_write");
    const cs = await calls(p);
    expect(cs.find((c) => c.name === "provider_visibility_set")!.args).toEqual({ id: "grok", visibility: "hide" });
    expect(cs.findIndex((c) => c.name === "provider_visibility_set")).toBeLessThan(cs.findIndex((c) => c.name === "settings_write"));
    expect(await lastWrite(p)).toMatchObject({ providers: { grok: "hide" }, grok: false });
    await p.close();
  });

  it("shows the phone link as not available, the store codes, and asks again on a phone event", async () => {
    const p = await openSettings({});
    await p.waitForSelector('[data-block="phonelink"] .note');
    expect(await p.$eval('[data-block="phonelink"]', (e) => (e as HTMLElement).innerText)).toContain("The phone link is not available on Linux.");
    // No topic yet: the store codes are open, each a button for its store page.
    const stores = await p.$$eval('[data-block="phone"] .qr-box', (els) => els.map((e) => [e.getAttribute("data-link"), e.querySelector("svg")?.getAttribute("aria-label")]));
    expect(stores).toEqual([["ntfy-ios", "QR Code"], ["ntfy-android", "QR Code"]]);
    const size = await p.$eval('[data-link="ntfy-ios"] svg', (e) => e.getBoundingClientRect().width);
    expect(size).toBe(104);
    mkdirSync(ARTEFACTS, { recursive: true });
    writeFileSync(join(ARTEFACTS, "push-block.png"), await p.locator('[data-block="phone"]').screenshot());
    await clearCalls(p);
    await p.click('[data-link="ntfy-ios"]');
    await waitCall(p, "open_link");
    expect((await calls(p)).find((c) => c.name === "open_link")!.args).toEqual({ what: "ntfy-ios" });
    await p.click('[data-qr-section="stores"] > summary');
    await p.waitForSelector('[data-qr-section="stores"]:not([open])');
    await clearCalls(p);
    await p.evaluate(() => (window as unknown as { __emit: (n: string, v: unknown) => void }).__emit("phone", null));
    await waitCall(p, "phone_state");
    expect(errors(p)).toEqual([]);
    await p.close();
  });

  it("changes the language and the texts follow", async () => {
    const p = await openSettings({});
    await p.click("[data-lang-menu]");
    await clearCalls(p);
    await p.click('[data-lang-pick="de"]');
    await p.waitForFunction(() => document.querySelector("#sb-sources")?.textContent === "Quellen");
    expect(await p.textContent("#sb-general")).toBe("Allgemein");
    expect(await lastWrite(p)).toMatchObject({ lang: "de" });
    const cs = await calls(p);
    expect(cs.some((c) => c.name === "error_report_lang" && c.args.lang === "de")).toBe(true);
    expect(await p.$("[data-lang-pick]")).toBeNull();
    await p.close();
  });

  it("lists, adds and removes an extra Claude Code account", async () => {
    const accounts = {
      list: [{ id: "claude-2", tool: "claude", email: "second.account.person@example.com", plan: "max", signedIn: true }],
      defaults: { claude: "me@example.com", codex: null },
      installed: { claude: true, codex: false },
      max: 3,
    };
    const p = await openPage(
      suite.browser(),
      suite.url(),
      {
        settings_read: JSON.stringify({ welcomed: true, accountNicks: { "claude-2": "<b>Work</b>" }, cardOrder: ["c", "c@claude-2"], bar: ["c:main@claude-2", "c:main"] }),
        ...LATER,
        accounts_state: accounts,
        account_add: { id: "claude-3", tool: "claude" },
        account_remove: null,
      },
      FIXTURE_NOW,
    );
    await sendSnapshot(p, snapshot());
    await p.click("[data-settings]");
    await p.waitForSelector('[data-acct="claude-2"]');
    // The nickname is outside text: it stays text.
    expect(await p.inputValue('[data-acct-nick="claude-2"]')).toBe("<b>Work</b>");
    expect(await p.$('[data-block="accounts"] b b')).toBeNull();
    expect(await p.$eval('[data-acct="claude-2"]', (e) => (e as HTMLElement).innerText)).toContain("second.account.person@example.com");
    // The default account is named as the one the tool itself is signed in to; an extra one is not.
    expect(await p.$eval('[data-acct="claude"]', (e) => (e as HTMLElement).innerText)).toContain("The account Claude Code itself is signed in to");
    expect(await p.$eval('[data-acct="claude-2"]', (e) => (e as HTMLElement).innerText)).not.toContain("itself is signed in to");

    await p.click('[data-acct-add="claude"]');
    await waitCall(p, "account_add");
    expect((await calls(p)).find((c) => c.name === "account_add")!.args).toEqual({ tool: "claude" });

    await p.click('[data-acct-remove="claude-2"]');
    await p.waitForSelector('[data-acct-remove-yes="claude-2"]');
    await setAnswer(p, "accounts_state", { ...accounts, list: [] });
    await clearCalls(p);
    await p.click('[data-acct-remove-yes="claude-2"]');
    await p.waitForFunction(() => !document.querySelector('[data-acct="claude-2"]'));
    // The add's own save and redraw may land meanwhile on a busy machine: wait for the removal's.
    await p.waitForFunction(() => {
      const names = (window as unknown as { __calls: Call[] }).__calls.map((c) => c.name);
      const removed = names.indexOf("account_remove");
      return removed >= 0 && names.lastIndexOf("set_tray_items") > removed;
    });
    const cs = await calls(p);
    expect(cs.find((c) => c.name === "account_remove")!.args).toEqual({ id: "claude-2" });
    const doc = await lastWrite(p);
    expect(doc.accountNicks).toEqual({});
    expect(doc.cardOrder).toEqual(["c"]);
    expect(doc.bar).toEqual(["c:main"]);
    expect(cs.map((c) => c.name).lastIndexOf("set_tray_items")).toBeGreaterThan(cs.findIndex((c) => c.name === "account_remove"));
    expect(errors(p)).toEqual([]);
    await p.close();
  });

  it("keeps its footer across a redraw, so a press on Back that spans one still goes back", async () => {
    const accounts = { list: [], defaults: { claude: null, codex: null }, installed: { claude: true, codex: false }, max: 3 };
    const p = await openSettings({ accounts_state: accounts });
    await p.waitForSelector('[data-block="accounts"]');
    const box = (await (await p.$("#foot [data-back]"))!.boundingBox())!;
    await p.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await p.mouse.down();
    // A changed accounts answer redraws the view on the next snapshot.
    await setAnswer(p, "accounts_state", { ...accounts, installed: { claude: true, codex: true } });
    await sendSnapshot(p, { ...snapshot(), at: FIXTURE_NOW + 1 });
    await p.waitForSelector('[data-acct-tool="codex"]');
    await p.mouse.up();
    await p.waitForSelector("#list [data-card]");
    await p.close();
  });

  it("scrolls the quit question into view, and quits on the second press", async () => {
    const p = await openSettings({ quit: null });
    await p.$eval("#scroll", (e) => (e.scrollTop = 0));
    await p.click("[data-quit]");
    await p.waitForSelector("[data-quit-ask]");
    await p.waitForFunction(() => {
      const ask = document.querySelector("[data-quit-ask]")!.getBoundingClientRect();
      const box = document.getElementById("scroll")!.getBoundingClientRect();
      return ask.top >= box.top && ask.bottom <= box.bottom;
    });
    expect((await calls(p)).filter((c) => c.name === "quit")).toHaveLength(0);
    await p.click("[data-quit]");
    await waitCall(p, "quit");
    await p.close();
  });

  it("makes a push channel, cleans a typed one, and shows its codes", async () => {
    const p = await openSettings({ ntfy_send: null });
    await p.click("[data-topic-new]");
    await p.waitForSelector('[data-qr-section="topic"] svg');
    expect((await lastWrite(p)).ntfyTopic).toMatch(/^limits-[0-9a-f]{20}$/);
    await p.fill("input[data-topic]", "  https://ntfy.sh/my topic!<b>  ");
    await p.press("input[data-topic]", "Tab");
    await p.waitForFunction(() => document.querySelector<HTMLInputElement>("input[data-topic]")?.value === "mytopicb");
    expect((await lastWrite(p)).ntfyTopic).toBe("mytopicb");
    await p.click("[data-push-test]");
    await waitCall(p, "ntfy_send");
    expect((await calls(p)).filter((c) => c.name === "ntfy_send").at(-1)!.args).toEqual({ topic: "mytopicb", title: "Brimwick Aviary", message: "Notifications work." });
    await p.close();
  });
  it("keeps the whole topic of a long pasted link", async () => {
    const topic = `limits_${"a1B2c3D4e5".repeat(6)}`;
    const p = await openSettings({ ntfy_send: null });
    await p.focus("input[data-topic]");
    // Inserted as a paste is: a length cap on the field would cut it here.
    await p.keyboard.insertText(`https://ntfy.sh/${topic}`);
    await p.press("input[data-topic]", "Tab");
    await p.waitForFunction((want) => document.querySelector<HTMLInputElement>("input[data-topic]")?.value === want, topic);
    expect((await lastWrite(p)).ntfyTopic).toBe(topic);
    await p.click("[data-push-test]");
    await waitCall(p, "ntfy_send");
    expect((await calls(p)).filter((c) => c.name === "ntfy_send").at(-1)!.args.topic).toBe(topic);
    await p.close();
  });

  it("offers a newer version with its notes, installs it, and shows why an install was refused", async () => {
    const p = await openSettings({ check_update: { current: "1.0.0", latest: "1.0.1", newer: true, notes: "Sharper <b>gauges</b>." } });
    const about = () => p.$eval('[data-block="about"]', (e) => (e as HTMLElement).innerText);
    await p.click("[data-check-update]");
    await p.waitForSelector('[data-block="about"] [data-update-now]');
    const offered = await about();
    expect(offered).toContain("Version 1.0.1 is available.");
    // The notes are the release's own text, shown as text.
    expect(offered).toContain("Sharper <b>gauges</b>.");
    expect(offered).toContain("Installing restarts Brimwick Aviary in the new version.");
    const refusal = "Version 1.0.1 is out. This copy came from the system's package manager, which installs the update; nothing was changed.";
    await setAnswer(p, "install_update", reject(refusal));
    await clearCalls(p);
    await p.click('[data-block="about"] [data-update-now]');
    await waitCall(p, "install_update");
    await p.waitForFunction(() => !document.querySelector('[data-block="about"] [data-update-now]'));
    const refused = await about();
    expect(refused).toContain("The update could not be installed.");
    expect(refused).toContain(refusal);
    expect(refused).not.toContain("Sharper");

    // Nothing newer, or no build for this system: no install button.
    for (const [answer, text] of [
      [{ current: "1.0.0", latest: null, newer: false }, "You have the latest version (1.0.0)."],
      [{ current: "1.0.0", latest: null, newer: false, noBuild: true }, "There is no update for this system yet."],
    ] as const) {
      await setAnswer(p, "check_update", answer);
      await p.click("[data-check-update]");
      await p.waitForFunction((t) => document.querySelector('[data-block="about"]')!.textContent!.includes(t), text);
      expect(await p.$('[data-block="about"] [data-update-now]')).toBeNull();
    }
    expect(errors(p)).toEqual([]);
    await p.close();
  });
});

describe("the welcome view", () => {
  it("fills the window the shell grew for it, with no band below its footer", async () => {
    const screen = { width: 1600, height: 600 };
    const p = await openPage(suite.browser(), suite.url(), { settings_read: "{}", ...LATER }, FIXTURE_NOW, { viewport: { width: 380, height: 400 }, screen });
    const snap = snapshot();
    // A first run with no tool installed.
    snap.providers = snap.providers!.map((c) => ({ ...c, state: "not_detected", detected: false, reading: null }));
    await sendSnapshot(p, snap);
    await p.waitForSelector(".welcome");
    // The window's size is set from outside, as the shell sets it; the screen stays as it is.
    const cdp = await p.context().newCDPSession(p);
    const size = (height: number, screenHeight: number) =>
      cdp.send("Emulation.setDeviceMetricsOverride", { width: 380, height, deviceScaleFactor: 1, mobile: false, screenWidth: screen.width, screenHeight });
    // A new screen height makes the page draw and ask for its height once more; then the window grows to it.
    await clearCalls(p);
    await size(400, screen.height + 1);
    await waitCall(p, "resize_popover");
    const asked = (await calls(p)).filter((c) => c.name === "resize_popover").at(-1)!.args.height as number;
    expect(asked).toBeGreaterThan(400);
    await size(asked, screen.height + 1);
    await p.waitForFunction((h) => {
      const foot = document.getElementById("foot")!.getBoundingClientRect();
      const scroll = document.getElementById("scroll")!;
      return innerHeight === h && foot.bottom <= h && foot.bottom >= h - 3 && scroll.getBoundingClientRect().top + scroll.offsetHeight <= foot.top + 0.5;
    }, asked);
    await p.close();
  });


  it.each([
    ["opens at login", true, "Brimwick Aviary opens when you log in."],
    ["does not open at login", false, "Brimwick Aviary does not open when you log in."],
  ])("says whether the app %s, as the system reports", async (_, on, said) => {
    const p = await openPage(suite.browser(), suite.url(), { settings_read: "{}", ...LATER, autostart_get: on }, FIXTURE_NOW);
    await sendSnapshot(p, snapshot());
    await p.waitForFunction((text) => document.querySelector(".welcome")?.textContent?.includes(text), said);
    await p.close();
  });

  it("lists the tools with their words and stores welcomed on Start", async () => {
    const p = await openPage(suite.browser(), suite.url(), { settings_read: "{}", ...LATER }, FIXTURE_NOW);
    await sendSnapshot(p, snapshot());
    await p.waitForSelector('.welcome-tools li[data-tool="c"]');
    const rows = await p.$$eval(".welcome-tools li", (els) => els.map((e) => e.getAttribute("data-tool")));
    expect(rows).toEqual(["c", "x", "a", "g", "m"]);
    expect(await p.textContent('.welcome-tools li[data-tool="c"] .src-status')).toContain("ready");
    await clearCalls(p);
    await p.click("[data-start]");
    await p.waitForSelector("[data-card]");
    expect(await lastWrite(p)).toMatchObject({ welcomed: true });
    await p.close();
  });
});
