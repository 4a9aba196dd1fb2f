// The real app and its popover page: the native snapshot reaches the page through the real
// bridge and every source gets its card. Runs inside the harness's private session:
//   AVIARY_APP=build/dev/src/app/brimwick-aviary tests/shell/harness/session.sh node --test e2e/app_test.mjs
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, test } from "node:test";
import { fileURLToPath } from "node:url";

import { App, dataDir, loadPlaywright, waitFor } from "../tests/shell/harness/app.mjs";
import { openRouterPeer, storeKey } from "../tests/shell/harness/peers.mjs";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const skip = !process.env.AVIARY_APP ? "AVIARY_APP is not set" : loadPlaywright() ? false : "playwright-core is not installed";
const KEYS = ["a", "x", "c", "m", "g", "openrouter", "deepseek", "kimi", "minimax", "openai", "anthropic", "copilot", "kiro", "jetbrains"];

let running = [];
afterEach(async () => {
  for (const app of running) await app.stop();
  running = [];
});

async function startWithTools(env = {}, settings = {}) {
  const bin = path.join(process.env.AVIARY_SESSION, "bin");
  for (const tool of ["claude", "codex", "codex-app-server"]) copyFileSync(path.join(repo, "tests/fakes", tool), path.join(bin, tool));
  // Signed in on the web, as the usage read needs.
  writeFileSync(path.join(process.env.HOME, "fake-claude-auth"),
    JSON.stringify({ loggedIn: true, authMethod: "claude.ai", email: "me@example.com", subscriptionType: "pro" }));
  mkdirSync(dataDir(), { recursive: true });
  writeFileSync(path.join(dataDir(), "settings.json"), JSON.stringify({ welcomed: true, ...settings }));
  writeFileSync(path.join(dataDir(), "autostart-set"), "1");
  const app = await App.start({ env });
  running.push(app);
  const page = await app.popover();
  await app.clickTray();
  return { app, page };
}

async function shown(page) {
  return page.evaluate(() => document.getElementById("app")?.innerText ?? "(no #app)");
}

test("the native snapshot reaches the popover and is drawn", { skip }, async () => {
  const { page } = await startWithTools();
  await waitFor("the cards of the first snapshot", async () => (await page.$$("[data-card]")).length > 0).catch(async (e) => {
    throw new Error(`${e.message}\n--- the page shows ---\n${await shown(page)}`);
  });
  const keys = await page.$$eval("[data-card]", (els) => els.map((e) => e.getAttribute("data-card")));
  for (const key of keys) assert.ok(KEYS.includes(key), `unknown card ${key}`);
  assert.match(await page.$eval("#foot", (e) => e.innerText), /\d\d:\d\d/);
  const out = path.join(repo, "build", "page-tests");
  mkdirSync(out, { recursive: true });
  await page.screenshot({ path: path.join(out, "app-popover.png") });
});

test("the cards of the fake command-line tools and a keyed provider show their windows", { skip }, async () => {
  const key = "sk-or-v1-popover0123456789c0de";
  const peer = await openRouterPeer(key);
  try {
    await storeKey("Brimwick Aviary OpenRouter", "api-key", key);
    const { page } = await startWithTools({ AVIARY_TEST_API_BASE: peer.base });
    const cells = (card) => page.$$(`[data-card="${card}"] [data-cell]`);
    await waitFor("the Claude Code, Codex and OpenRouter cells", async () =>
      (await cells("c")).length > 0 && (await cells("x")).length > 0 && (await page.$('[data-card="openrouter"]')) !== null).catch(async (e) => {
      throw new Error(`${e.message}\n--- the page shows ---\n${await shown(page)}\n--- the peer saw ---\n${JSON.stringify(peer.seen)}`);
    });
    // The fake claude says 12% and 40% used, the fake codex 30% and 36%.
    const claude = await page.$eval('[data-card="c"]', (e) => e.innerText);
    assert.match(claude, /88% left/);
    assert.match(claude, /60% left/);
    const codex = await page.$eval('[data-card="x"]', (e) => e.innerText);
    assert.match(codex, /70% left/);
    assert.match(codex, /64% left/);
    // 8.50 of 10 left on the key.
    assert.match(await page.$eval('[data-card="openrouter"]', (e) => e.innerText), /8\.5/);
    assert.ok(peer.seen.some((r) => r.auth === `Bearer ${key}`), "the peer was asked with the stored key");
    const out = path.join(repo, "build", "page-tests");
    mkdirSync(out, { recursive: true });
    await page.screenshot({ path: path.join(out, "app-popover-cards.png") });
  } finally {
    await peer.close();
  }
});

// An extra Claude Code account as the accounts view leaves it: its record and its own folder,
// which the fake claude reads its sign-in from.
function extraClaudeAccount(id, auth) {
  writeFileSync(path.join(dataDir(), "accounts.json"), JSON.stringify({ list: [{ id, tool: "claude", added: 1 }] }));
  const folder = path.join(dataDir(), "accounts", id);
  mkdirSync(folder, { recursive: true });
  if (auth) writeFileSync(path.join(folder, "fake-claude-auth"), JSON.stringify(auth));
  // Signed out, /usage answers without limits, as the real program does.
  else writeFileSync(path.join(folder, "fake-claude-mode"), "signed-out");
  return folder;
}

// Clicks once the element is there; a redraw between finding and clicking only means a retry.
const clickWhenThere = (page, selector, what) =>
  waitFor(what, () => page.$eval(selector, (e) => (e.click(), true)).catch(() => false)).catch(async (e) => {
    throw new Error(`${e.message}\n--- the page shows ---\n${await shown(page)}`);
  });

// Records what the page sends the shell: the channel transport is the one way out of the page.
async function recordCommands(page) {
  await page.evaluate(() => {
    const transport = window.qt.webChannelTransport;
    const send = transport.send.bind(transport);
    window.__sent = [];
    transport.send = (message) => {
      window.__sent.push(message);
      send(message);
    };
  });
}

const sentTrayTips = (page) =>
  page.evaluate(() =>
    window.__sent
      .map((m) => JSON.parse(m))
      .filter((m) => Array.isArray(m.args) && m.args[1] === "set_tray_items")
      .flatMap((m) => JSON.parse(m.args[2]).items.map((i) => i.tip ?? "")),
  );

// Each test starts from an empty data folder: no accounts, settings or history of an earlier one.
function freshData() {
  rmSync(dataDir(), { recursive: true, force: true });
  mkdirSync(dataDir(), { recursive: true });
}

test("two Claude Code accounts with a nickname show it on the card and in the tray tip", { skip }, async () => {
  freshData();
  extraClaudeAccount("claude-2", { loggedIn: true, authMethod: "claude.ai", email: "work@example.com", subscriptionType: "max" });
  const { page } = await startWithTools({}, { accountNicks: { "claude-2": "Work" }, bar: ["c:main@claude-2"] });
  await recordCommands(page);
  await waitFor("the extra account's card with its label", async () =>
    /Work/.test(await page.$eval('[data-card="c@claude-2"] .card-acct', (e) => e.textContent).catch(() => ""))).catch(async (e) => {
    throw new Error(`${e.message}\n--- the page shows ---\n${await shown(page)}`);
  });
  // The default account's card carries its label too, now that there are two.
  await waitFor("the default account's label", async () => /me@…/.test(await page.$eval('[data-card="c"] .card-acct', (e) => e.textContent).catch(() => "")));
  await page.evaluate(() => window.aviaryBridge.invoke("refresh"));
  const tips = await waitFor("a tray tip naming the account", async () => {
    const all = await sentTrayTips(page);
    return all.some((tip) => tip.startsWith("Claude Code · Work")) && all;
  });
  assert.ok(tips.length > 0);
});

test("a signed-out extra account's card opens its sign-in in a terminal", { skip }, async () => {
  freshData();
  const folder = extraClaudeAccount("claude-2", null);
  const bin = path.join(process.env.AVIARY_SESSION, "bin");
  copyFileSync(path.join(repo, "tests/fakes", "terminal"), path.join(bin, "terminal"));
  const log = path.join(process.env.AVIARY_SESSION, "terminal.log");
  const { app, page } = await startWithTools({ TERMINAL: path.join(bin, "terminal"), FAKE_TERMINAL_LOG: log });
  await waitFor("the account's card saying it is signed out", async () =>
    /signed out/.test(await page.$eval('[data-card="c@claude-2"]', (e) => e.textContent).catch(() => ""))).catch(async (e) => {
    throw new Error(`${e.message}\n--- the page shows ---\n${await shown(page)}`);
  });
  await recordCommands(page);
  await clickWhenThere(page, '[data-card="c@claude-2"] [data-acct-login="claude-2"]', "the sign-in button on the account's card");
  await waitFor("the terminal", () => existsSync(`${log}.env`)).catch(async (e) => {
    const sent = await page.evaluate(() => window.__sent.filter((m) => m.includes("login")));
    throw new Error(`${e.message}\n--- the page sent ---\n${sent.join("\n")}\n--- app output ---\n${app.log.join("").slice(-3000)}`);
  });
  const argv = readFileSync(log, "utf8").split("\0").filter(Boolean);
  assert.deepEqual(argv.slice(1), ["-e", path.join(bin, "claude"), "auth", "login", "--claudeai"]);
  assert.match(readFileSync(`${log}.env`, "utf8"), new RegExp(`^CLAUDE_CONFIG_DIR=${folder}$`, "m"));
});

test("with every source switched off the panel says so, and its button leads to the sources", { skip }, async () => {
  freshData();
  const off = Object.fromEntries(["manus", "antigravity", "codex", "claude", "grok", "openrouter", "deepseek", "kimi", "minimax", "openai", "anthropic", "copilot", "kiro", "jetbrains"].map((n) => [n, "hide"]));
  const { page } = await startWithTools({}, { providers: off });
  await waitFor("the switched-off note", async () =>
    /Every source is switched off/.test(await page.$eval("#top-lines", (e) => e.textContent).catch(() => ""))).catch(async (e) => {
    throw new Error(`${e.message}\n--- the page shows ---\n${await shown(page)}`);
  });
  assert.equal((await page.$$("[data-card]")).length, 0);
  await clickWhenThere(page, "#top-lines [data-setup]", "the note's button");
  await waitFor("the sources block with its switches", async () => (await page.$$('[data-block="sources"] [data-src-switch]')).length === 14);
  // Switching Claude Code on again brings its card back with the next reading.
  await clickWhenThere(page, '[data-src-switch="claude"]', "the Claude Code switch");
  await waitFor("the switch stored", () => JSON.parse(readFileSync(path.join(dataDir(), "settings.json"), "utf8")).providers?.claude === "auto");
  // Back until the main view shows: a redraw of the settings view may take the first press.
  await waitFor("the main view", async () => {
    if (await page.$("#foot [data-refresh]")) return true;
    await page.$eval("[data-back]", (e) => e.click()).catch(() => null);
    return false;
  }).catch(async (e) => {
    throw new Error(`${e.message}\n--- the page shows ---\n${await shown(page)}`);
  });
  await clickWhenThere(page, "[data-refresh]", "the Refresh button");
  await waitFor("the Claude Code card", async () => (await page.$('[data-card="c"]')) !== null).catch(async (e) => {
    throw new Error(`${e.message}\n--- the page shows ---\n${await shown(page)}`);
  });
});

// Processes still running one of the session's fake tools.
function fakeToolProcesses() {
  const bin = path.join(process.env.AVIARY_SESSION, "bin") + "/";
  const found = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      if (stat.slice(stat.lastIndexOf(")") + 2).startsWith("Z")) continue;
      if (readFileSync(`/proc/${name}/cmdline`, "utf8").includes(bin)) found.push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

test("an exit while a hanging codex runs leaves no process of ours behind", { skip }, async () => {
  const mode = path.join(process.env.HOME, "fake-codex-mode");
  const serverFile = path.join(process.env.HOME, "fake-codex-server");
  rmSync(serverFile, { force: true });
  writeFileSync(mode, "hang");
  try {
    const { app } = await startWithTools();
    const server = await waitFor("the hanging codex app server",
      () => existsSync(serverFile) && Number(readFileSync(serverFile, "utf8")), 60000);
    assert.ok(fakeToolProcesses().includes(server));
    const { signal } = await app.stop();
    assert.equal(signal, null, "the app left on its own after SIGTERM");
    await waitFor("every fake tool to be gone", () => fakeToolProcesses().length === 0, 60000);
  } finally {
    rmSync(mode, { force: true });
  }
});
