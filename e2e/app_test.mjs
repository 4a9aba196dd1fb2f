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

async function startWithTools(env = {}) {
  const bin = path.join(process.env.AVIARY_SESSION, "bin");
  for (const tool of ["claude", "codex", "codex-app-server"]) copyFileSync(path.join(repo, "tests/fakes", tool), path.join(bin, tool));
  // Signed in on the web, as the usage read needs.
  writeFileSync(path.join(process.env.HOME, "fake-claude-auth"),
    JSON.stringify({ loggedIn: true, authMethod: "claude.ai", email: "me@example.com", subscriptionType: "pro" }));
  mkdirSync(dataDir(), { recursive: true });
  writeFileSync(path.join(dataDir(), "settings.json"), JSON.stringify({ welcomed: true }));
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
  await waitFor("the cards of the first snapshot", async () => (await page.$$("[data-card]")).length > 0, 30000).catch(async (e) => {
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
      (await cells("c")).length > 0 && (await cells("x")).length > 0 && (await page.$('[data-card="openrouter"]')) !== null,
    30000).catch(async (e) => {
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
