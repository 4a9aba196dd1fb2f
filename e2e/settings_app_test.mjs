// The settings views in the real app, with the real keyring of the harness's session and a
// loopback peer in place of the OpenRouter host. Needs a build with AVIARY_TEST_API_OVERRIDE=ON
// whose pages include the settings views:
//   AVIARY_APP=build/<dir>/src/shell/brimwick-aviary tests/shell/harness/session.sh node --test e2e/settings_app_test.mjs
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { test } from "node:test";

import { App, dataDir, loadPlaywright, waitFor } from "../tests/shell/harness/app.mjs";

const skip = !process.env.AVIARY_APP ? "AVIARY_APP is not set" : loadPlaywright() ? false : "playwright-core is not installed";
const KEY = "sk-or-v1-loopback0123456789SECRETc0de";

// Answers the OpenRouter key request for our key only.
async function openRouterPeer() {
  const seen = [];
  const server = http.createServer((req, res) => {
    seen.push({ url: req.url, auth: req.headers.authorization });
    if (req.url?.endsWith("/api/v1/key") && req.headers.authorization === `Bearer ${KEY}`) {
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify({ data: { label: "test", usage: 1.5, limit: 10, limit_remaining: 8.5 } }));
    } else {
      res.writeHead(401, { "content-type": "application/json" });
      res.end(JSON.stringify({ error: { code: 401, message: "No auth credentials found" } }));
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, seen, base: `http://127.0.0.1:${server.address().port}` };
}

// This web engine's Chromium predates Playwright's actionability checks: act through the DOM.
const click = (page, sel) => page.$eval(sel, (e) => e.click());
const fill = (page, sel, value) =>
  page.$eval(sel, (e, v) => {
    e.value = v;
    e.dispatchEvent(new Event("input", { bubbles: true }));
  }, value);
const has = async (page, sel) => (await page.$(sel)) !== null;

function writeSettings(doc) {
  mkdirSync(dataDir(), { recursive: true });
  writeFileSync(path.join(dataDir(), "settings.json"), JSON.stringify(doc));
  writeFileSync(path.join(dataDir(), "autostart-set"), "1");
}

async function openSettings(app) {
  const page = await app.popover();
  await app.clickTray();
  await waitFor("the footer", async () => (await page.$("[data-settings]")) !== null, 30000);
  await click(page, "[data-settings]");
  await waitFor("the sources block", () => has(page, '[data-block="sources"]'));
  return page;
}

test("a key saved in the settings shows masked, brings its card, and goes again", {
  skip,
  todo: "the shell answered provider_key_save with \"not available yet\" in the build this was written against",
}, async () => {
  const peer = await openRouterPeer();
  writeSettings({ welcomed: true });
  const app = await App.start({ env: { AVIARY_TEST_API_BASE: peer.base } });
  try {
    const page = await openSettings(app);
    await click(page, '[data-src-how="openrouter"]');
    await fill(page, 'input[data-key-field="openrouter"]', KEY);
    await click(page, '[data-key-save="openrouter"]');
    await waitFor("the masked key", () => has(page, '[data-src="openrouter"] .key-stored'), 20000).catch(async (e) => {
      const row = await page.$eval('[data-src="openrouter"]', (el) => el.innerText).catch(() => "(no row)");
      throw new Error(`${e.message}\n--- the row shows ---\n${row}\n--- the peer saw ---\n${JSON.stringify(peer.seen)}`);
    });
    const row = await page.$eval('[data-src="openrouter"]', (e) => e.innerText);
    assert.match(row, /••••c0de/);
    assert.ok(!(await page.content()).includes("SECRET"), "the key is not in the page");
    assert.ok(peer.seen.some((r) => r.auth === `Bearer ${KEY}`), "the peer was asked with the key");
    // The key is in the keyring, never in settings.json.
    assert.ok(!readFileSync(path.join(dataDir(), "settings.json"), "utf8").includes("SECRET"));

    await click(page, "[data-back]");
    await waitFor("the OpenRouter card", async () => (await page.$('[data-card="openrouter"]')) !== null, 30000);

    await click(page, "[data-settings]");
    await waitFor("the remove button", () => has(page, '[data-key-remove="openrouter"]'));
    await click(page, '[data-key-remove="openrouter"]');
    await waitFor("the key field again", async () => (await page.$('input[data-key-field="openrouter"]')) !== null, 20000);
    await click(page, "[data-back]");
    await waitFor("the card to go", async () => !(await has(page, '[data-card="openrouter"]')), 30000);
  } finally {
    await app.stop();
    peer.server.close();
  }
});

test("a language chosen in the settings changes the texts and survives a restart", { skip }, async () => {
  writeSettings({ welcomed: true });
  let app = await App.start();
  try {
    const page = await openSettings(app);
    await click(page, "[data-lang-menu]");
    await click(page, '[data-lang-pick="de"]');
    await waitFor("the German headings", async () => (await page.textContent("#sb-sources")) === "Quellen");
  } finally {
    await app.stop();
  }
  assert.equal(JSON.parse(readFileSync(path.join(dataDir(), "settings.json"), "utf8")).lang, "de");
  app = await App.start();
  try {
    const page = await openSettings(app);
    assert.equal(await page.textContent("#sb-general"), "Allgemein");
  } finally {
    await app.stop();
  }
});
