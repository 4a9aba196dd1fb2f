// The real app and its popover page: the native snapshot reaches the page through the real
// bridge and every source gets its card. Runs inside the harness's private session:
//   AVIARY_APP=build/dev/src/shell/brimwick-aviary tests/shell/harness/session.sh node --test e2e/app_test.mjs
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, test } from "node:test";
import { fileURLToPath } from "node:url";

import { App, dataDir, loadPlaywright, waitFor } from "../tests/shell/harness/app.mjs";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const skip = !process.env.AVIARY_APP ? "AVIARY_APP is not set" : loadPlaywright() ? false : "playwright-core is not installed";
const KEYS = ["a", "x", "c", "m", "g", "openrouter", "deepseek", "kimi", "minimax", "openai", "anthropic", "copilot", "kiro", "jetbrains"];

let running = [];
afterEach(async () => {
  for (const app of running) await app.stop();
  running = [];
});

async function startWithTools() {
  const bin = path.join(process.env.AVIARY_SESSION, "bin");
  for (const tool of ["claude", "codex", "codex-app-server"]) copyFileSync(path.join(repo, "tests/fakes", tool), path.join(bin, tool));
  mkdirSync(dataDir(), { recursive: true });
  writeFileSync(path.join(dataDir(), "settings.json"), JSON.stringify({ welcomed: true }));
  writeFileSync(path.join(dataDir(), "autostart-set"), "1");
  const app = await App.start();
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

test("the cards of the fake command-line tools show their windows", {
  skip,
  todo: "the engine's readers are not wired into the shell yet: every source answers \"no reader\"",
}, async () => {
  const { page } = await startWithTools();
  await waitFor("the Claude Code and Codex cells", async () =>
    (await page.$$('[data-card="c"] [data-cell], [data-card="x"] [data-cell]')).length >= 2, 30000).catch(async (e) => {
    throw new Error(`${e.message}\n--- the page shows ---\n${await shown(page)}`);
  });
  assert.match(await page.$eval('[data-card="c"]', (e) => e.innerText), /\d+% left/);
});
