// The real app's start-now button and scheduled starter block, driven from the popover page with
// the fake command-line tools. Runs inside the harness's private session:
//   AVIARY_APP=build/dev/src/app/brimwick-aviary tests/shell/harness/session.sh node --test e2e/starter_app_test.mjs
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { afterEach, test } from "node:test";

import { App, dataDir, loadPlaywright, waitFor } from "../tests/shell/harness/app.mjs";
import { alive, fakeTools, recordedPid, runs, runsDir } from "./wake_fakes.mjs";

const skip = !process.env.AVIARY_APP ? "AVIARY_APP is not set" : loadPlaywright() ? false : "playwright-core is not installed";
const MINUTE = 60000;

let running = [];
let leftovers = [];
afterEach(async () => {
  for (const app of running) await app.stop();
  running = [];
  for (const pid of leftovers.filter(alive)) process.kill(pid, "SIGKILL");
  leftovers = [];
});

// This web engine's Chromium predates Playwright's actionability checks: act through the DOM.
const click = (page, sel) => page.$eval(sel, (e) => e.click());
const commit = (page, sel, value) =>
  page.$eval(sel, (e, v) => {
    e.value = v;
    e.dispatchEvent(new Event("change", { bubbles: true }));
  }, value);
const text = (page, sel) => page.$eval(sel, (e) => e.innerText).catch(() => "");

async function popover() {
  const app = await App.start();
  running.push(app);
  const page = await app.popover();
  await app.clickTray();
  return { app, page };
}

const shows = async (app, page, what, sel, want, timeoutMs = MINUTE) =>
  waitFor(what, async () => (await text(page, sel)).includes(want), timeoutMs).catch(async (e) => {
    const html = await page.evaluate(() => document.getElementById("app")?.innerHTML ?? "").catch((x) => `${x}`);
    throw new Error(`${e.message}\n--- the page shows ---\n${html.slice(0, 4000)}\n--- app output ---\n${app.log.join("").slice(-4000)}`);
  });

test("start now in the popover runs the tool once and shows the result", { skip }, async () => {
  fakeTools({ "fake-claude-wake": "ok", "fake-codex-wake": "ok" }, { welcomed: true });
  const { app, page } = await popover();
  await waitFor("the start button", async () => (await page.$('[data-card="c"] [data-start-now="claudeCode"]')) !== null, MINUTE);
  await click(page, '[data-card="c"] [data-start-now="claudeCode"]');
  await shows(app, page, "the result line", '[data-card="c"] .start-status', "Started");
  assert.equal(runs("claude").length, 1);
  assert.equal(runs("codex").length, 0);
});

// The tool hangs beside a child of its own, or exits at once and leaves the child holding its
// output open.
for (const mode of ["grandchild-hang", "grandchild"]) {
  test(`a quit during a wake run leaves none of the tool's processes behind (${mode})`, { skip }, async () => {
    fakeTools({ "fake-claude-wake": mode }, { welcomed: true });
    const app = await App.start();
    running.push(app);
    const page = await app.popover();
    await waitFor("the start-now state", async () =>
      (await page.evaluate(() => globalThis.aviaryBridge.invoke("start_now_state")))?.claudeCode === "ready", MINUTE);
    void page.evaluate(() => globalThis.aviaryBridge.invoke("start_now", { target: "claudeCode" })).catch(() => {});
    const grandchild = await waitFor("the tool's child", async () => recordedPid("claude", "grandchild"), MINUTE, 100);
    const tool = Number(runs("claude")[0].split(".")[1]);
    leftovers.push(tool, grandchild);
    const exited = await app.stop();
    assert.equal(exited.signal ?? null, null, `the app did not quit by itself: ${JSON.stringify(exited)}`);
    await waitFor("the tool's processes to end", async () => !alive(grandchild) && !alive(tool), 10000, 100)
      .catch(() => assert.fail(`left running: ${[tool, grandchild].filter(alive).join(", ")} (${runsDir()})`));
  });
}

test("auto-start turned on in the settings for a minute ahead runs and shows its last run", { skip }, async () => {
  fakeTools({ "fake-claude-wake": "ok", "fake-codex-wake": "ok" }, { welcomed: true });
  const { app, page } = await popover();
  await waitFor("the footer", async () => (await page.$("[data-settings]")) !== null, MINUTE);
  await click(page, "[data-settings]");
  await waitFor("the starter's switch", async () => (await page.$("[data-as-on]:not([disabled])")) !== null, MINUTE);
  await click(page, "[data-as-on]");
  await waitFor("the time field", async () => (await page.$("[data-as-time]")) !== null, MINUTE);
  // The next minute that begins at least 25 s from now, on the app's own clock.
  let due = Math.ceil(Date.now() / MINUTE) * MINUTE;
  if (due - Date.now() < 25000) due += MINUTE;
  const time = new Intl.DateTimeFormat("en-GB", { hour: "2-digit", minute: "2-digit", hourCycle: "h23" }).format(due);
  await commit(page, "[data-as-time]", time);
  await waitFor("the stored time", async () => {
    const doc = JSON.parse(readFileSync(path.join(dataDir(), "settings.json"), "utf8"));
    return doc.autoStart?.time === time ? doc : null;
  }, MINUTE).then((doc) => assert.deepEqual(doc.autoStart.targets, ["claudeCode", "codex"]));
  await shows(app, page, "the last-run line", '[data-block="autostart"]', "Claude Code + Codex started.", due - Date.now() + MINUTE);
  assert.ok(Date.now() >= due, "the run came before its time");
  assert.equal(runs("claude").length, 1);
  assert.equal(runs("codex").length, 1);
});
