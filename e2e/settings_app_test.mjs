// The settings views in the real app, with the real keyring of the harness's session and
// loopback peers in place of the OpenRouter host, the ntfy service and GitHub. Needs a build with
// AVIARY_TEST_API_OVERRIDE=ON whose pages include the settings views:
//   AVIARY_APP=build/<dir>/src/app/brimwick-aviary tests/shell/harness/session.sh node --test e2e/settings_app_test.mjs
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { App, dataDir, loadPlaywright, waitFor } from "../tests/shell/harness/app.mjs";
import { githubPeer, lookupKey, openRouterPeer, storeKey } from "../tests/shell/harness/peers.mjs";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

const skip = !process.env.AVIARY_APP ? "AVIARY_APP is not set" : loadPlaywright() ? false : "playwright-core is not installed";
const KEY = "sk-or-v1-loopback0123456789SECRETc0de";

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
  await waitFor("the footer", async () => (await page.$("[data-settings]")) !== null);
  await click(page, "[data-settings]");
  await waitFor("the sources block", () => has(page, '[data-block="sources"]')).catch(async (e) => {
    const shown = await page.evaluate(() => document.getElementById("app")?.innerHTML ?? "(no #app)").catch((x) => `${x}`);
    throw new Error(`${e.message}\n--- the page shows ---\n${shown.slice(0, 4000)}\n--- app output ---\n${app.log.join("").slice(-4000)}`);
  });
  return page;
}

test("a key saved in the settings shows masked, brings its card, and goes again", { skip }, async () => {
  const peer = await openRouterPeer(KEY);
  writeSettings({ welcomed: true });
  const app = await App.start({ env: { AVIARY_TEST_API_BASE: peer.base } });
  try {
    const page = await openSettings(app);
    await click(page, '[data-src-how="openrouter"]');
    await fill(page, 'input[data-key-field="openrouter"]', KEY);
    await click(page, '[data-key-save="openrouter"]');
    await waitFor("the masked key", () => has(page, '[data-src="openrouter"] .key-stored')).catch(async (e) => {
      const row = await page.$eval('[data-src="openrouter"]', (el) => el.textContent).catch(() => "(no row)");
      throw new Error(`${e.message}\n--- the row shows ---\n${row}\n--- the peer saw ---\n${JSON.stringify(peer.seen)}`);
    });
    // textContent: this web engine gives the row an empty innerText.
    const row = await page.$eval('[data-src="openrouter"]', (e) => e.textContent);
    assert.match(row, /••••c0de/);
    assert.ok(!(await page.content()).includes("SECRET"), "the key is not in the page");
    assert.ok(peer.seen.some((r) => r.auth === `Bearer ${KEY}`), "the peer was asked with the key");
    // The key is in the keyring, never in settings.json.
    assert.equal(await lookupKey("Brimwick Aviary OpenRouter", "api-key"), KEY);
    assert.ok(!readFileSync(path.join(dataDir(), "settings.json"), "utf8").includes("SECRET"));

    await click(page, "[data-back]");
    await waitFor("the OpenRouter card", async () => (await page.$('[data-card="openrouter"]')) !== null);

    await click(page, "[data-settings]");
    await waitFor("the remove button", () => has(page, '[data-key-remove="openrouter"]'));
    await click(page, '[data-key-remove="openrouter"]');
    await waitFor("the key field again", async () => (await page.$('input[data-key-field="openrouter"]')) !== null);
    assert.equal(await lookupKey("Brimwick Aviary OpenRouter", "api-key"), null);
    await click(page, "[data-back]");
    await waitFor("the card to go", async () => !(await has(page, '[data-card="openrouter"]')));
  } finally {
    await app.stop();
    await peer.close();
  }
});

test("GitHub sign-in with a device code brings the Copilot card, and signing out removes the token", { skip }, async () => {
  const peer = await githubPeer();
  writeSettings({ welcomed: true });
  const app = await App.start({ env: peer.env });
  try {
    const page = await openSettings(app);
    await click(page, '[data-src-how="copilot"]');
    await waitFor("the sign-in button", () => has(page, '[data-src="copilot"] [data-gh-start]'), 20000);
    await click(page, '[data-src="copilot"] [data-gh-start]');
    await waitFor("the code to enter", async () => (await page.$eval('[data-src="copilot"]', (e) => e.textContent)).includes("WXYZ-2345"), 20000);
    assert.ok(await has(page, '[data-src="copilot"] [data-link="github-device"]'), "the device page can be opened");
    // One pending poll, then the tokens; the page asks for the state every 2 s.
    await waitFor("the signed-in state", () => has(page, '[data-src="copilot"] [data-gh-signout]'), 60000).catch(async (e) => {
      throw new Error(`${e.message}\n--- the peer saw ---\n${JSON.stringify(peer.seen.map((r) => r.url))}\n--- app output ---\n${app.log.join("").slice(-4000)}`);
    });
    const stored = JSON.parse(await lookupKey("Brimwick Aviary GitHub", "copilot-token"));
    assert.equal(stored.access, "gho_loopback0123SECRET");
    assert.ok(!(await page.content()).includes("SECRET"), "the token is not in the page");
    const tokenPoll = peer.seen.find((r) => r.url === "/web/login/oauth/access_token");
    assert.match(tokenPoll.body, /^client_id=Iv1\.loopback&device_code=dev-loopback&grant_type=/);

    await click(page, "[data-back]");
    await waitFor("the Copilot card", () => has(page, '[data-card="copilot"]'), 60000);
    assert.ok(peer.seen.some((r) => r.url === "/api/user" && r.auth === "Bearer gho_loopback0123SECRET"), "Copilot was read with the app's token");

    await click(page, "[data-settings]");
    await waitFor("the sign-out button", () => has(page, '[data-src="copilot"] [data-gh-signout]'), 20000).catch(async () => {
      await click(page, '[data-src-how="copilot"]');
      await waitFor("the sign-out button", () => has(page, '[data-src="copilot"] [data-gh-signout]'), 20000);
    });
    await click(page, '[data-src="copilot"] [data-gh-signout]');
    await waitFor("the sign-in button again", () => has(page, '[data-src="copilot"] [data-gh-start]'), 20000);
    assert.equal(await lookupKey("Brimwick Aviary GitHub", "copilot-token"), null);
  } finally {
    await app.stop();
    await peer.close();
  }
});

// The fake claude on PATH, and the fake terminal as the user's terminal: it keeps its argv and
// the account's folder variable, and exits at once as a window the user closed would.
function putTools() {
  const bin = path.join(process.env.AVIARY_SESSION, "bin");
  for (const tool of ["claude", "terminal"]) copyFileSync(path.join(repo, "tests/fakes", tool), path.join(bin, tool));
  return { TERMINAL: path.join(bin, "terminal"), FAKE_TERMINAL_LOG: path.join(process.env.AVIARY_SESSION, "terminal.log") };
}

test("an extra Claude Code account is added with its sign-in opened, and removed again", { skip }, async () => {
  const env = putTools();
  writeSettings({ welcomed: true });
  const app = await App.start({ env });
  try {
    const page = await openSettings(app);
    await waitFor("the accounts block", () => has(page, '[data-acct-add="claude"]'));
    await click(page, '[data-acct-add="claude"]');
    await waitFor("the new account's row", () => has(page, '[data-acct="claude-2"]')).catch(async (e) => {
      const block = await page.$eval('[data-block="accounts"]', (el) => el.innerText).catch(() => "(no block)");
      throw new Error(`${e.message}\n--- the block shows ---\n${block}\n--- app output ---\n${app.log.join("").slice(-4000)}`);
    });
    const folder = path.join(dataDir(), "accounts", "claude-2");
    assert.ok(existsSync(folder), "the account has its folder");
    const argv = readFileSync(env.FAKE_TERMINAL_LOG, "utf8").split("\0").filter(Boolean);
    assert.deepEqual(argv.slice(1), ["-e", path.join(process.env.AVIARY_SESSION, "bin", "claude"), "auth", "login", "--claudeai"]);
    assert.match(readFileSync(`${env.FAKE_TERMINAL_LOG}.env`, "utf8"), new RegExp(`^CLAUDE_CONFIG_DIR=${folder}$`, "m"));

    await click(page, '[data-acct-remove="claude-2"]');
    await waitFor("the question", () => has(page, '[data-acct-remove-yes="claude-2"]'));
    await click(page, '[data-acct-remove-yes="claude-2"]');
    await waitFor("the row to go", async () => !(await has(page, '[data-acct="claude-2"]')));
    assert.ok(!existsSync(folder), "the account's folder is gone");
    assert.deepEqual(JSON.parse(readFileSync(path.join(dataDir(), "accounts.json"), "utf8")).list, []);
    // The default account stays.
    assert.ok(await has(page, '[data-acct="claude"]'));
  } finally {
    await app.stop();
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

test("the strip starts in the stored dark theme, on-top state and language", { skip }, async () => {
  writeSettings({ welcomed: true, strip: true, theme: "dark", onTop: false, lang: "de" });
  const app = await App.start();
  try {
    const strip = await app.page("strip.html");
    const seen = () =>
      strip.evaluate(() => {
        const top = document.querySelector("[data-on-top]");
        return { theme: document.documentElement.getAttribute("data-theme"), pressed: top?.getAttribute("aria-pressed"), top: top?.getAttribute("aria-label") };
      });
    await waitFor("the strip's stored look", async () => (await seen()).top === "Bleibt nicht im Vordergrund").catch(async (e) => {
      throw new Error(`${e.message}\n--- the strip shows ---\n${JSON.stringify(await seen())}\n--- app output ---\n${app.log.join("").slice(-4000)}`);
    });
    assert.deepEqual(await seen(), { theme: "dark", pressed: "false", top: "Bleibt nicht im Vordergrund" });
  } finally {
    await app.stop();
  }
});

// A loopback ntfy service: keeps every request and answers 200.
async function ntfyPeer() {
  const seen = [];
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (d) => { body += d; });
    req.on("end", () => {
      seen.push({ method: req.method, url: req.url, type: req.headers["content-type"], body });
      res.writeHead(200, { "content-type": "application/json" });
      res.end("{}");
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    seen,
    root: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => {
      server.close(resolve);
      server.closeAllConnections();
    }),
  };
}

const storedPhone = (id) => ({ id, device: `phone ${id}`, pairedAt: 1, words: ["owl"], seq: 0, epochAt: 0, lastOk: null, lastKey: null });

test("the phone blocks: a test push reaches the ntfy service, and a stored phone is removed with its key", { skip }, async () => {
  const peer = await ntfyPeer();
  writeSettings({ welcomed: true, ntfyTopic: "limits-apptest" });
  writeFileSync(path.join(dataDir(), "phone.json"), JSON.stringify({ v: 1, phones: [storedPhone("a"), storedPhone("b")] }));
  await storeKey("Brimwick Aviary Phone", "a", "phone key a");
  await storeKey("Brimwick Aviary Phone", "b", "phone key b");
  const app = await App.start({ env: { AVIARY_TEST_NTFY_ROOT: peer.root } });
  try {
    const page = await openSettings(app);
    await waitFor("the not-available note", () => has(page, '[data-block="phonelink"] .note'), 20000);
    await click(page, "[data-push-test]");
    await waitFor("the push", async () => peer.seen.length === 1, 20000);
    assert.deepEqual(peer.seen[0], {
      method: "POST",
      url: "/",
      type: "application/json",
      body: JSON.stringify({ message: "Notifications work.", title: "Brimwick Aviary", topic: "limits-apptest" }),
    });
    await waitFor("the sent note", async () => (await page.textContent('[data-block="phone"]')).includes("A test message was sent"), 20000);

    const invoke = (name, args) => page.evaluate(([n, a]) => window.aviaryBridge.invoke(n, a), [name, args]);
    assert.equal(await invoke("phone_unpair", { id: "a" }), false);
    const left = JSON.parse(readFileSync(path.join(dataDir(), "phone.json"), "utf8"));
    assert.deepEqual(left.phones.map((p) => p.id), ["b"]);
    assert.equal(await lookupKey("Brimwick Aviary Phone", "a"), null);
    assert.equal(await lookupKey("Brimwick Aviary Phone", "b"), "phone key b");
    const state = await invoke("phone_state", {});
    assert.deepEqual(state.phones.map((p) => p.id), ["b"]);
    assert.equal(state.available, false);
  } finally {
    await app.stop();
    await peer.close();
  }
});
