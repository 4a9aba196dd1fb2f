// The real app under a private session: run through tests/shell/harness/session.sh.
import assert from "node:assert/strict";
import { existsSync, readFileSync, rmSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { dataDir, invoke, launchAgain, loadPlaywright, startsStoppedAfterEach, waitFor } from "./app.mjs";

const skip = loadPlaywright() ? false : "playwright-core is not installed";
const autostartEntry = () =>
  path.join(process.env.XDG_CONFIG_HOME, "autostart", "com.fenwold.brimwick.aviary.desktop");

// Forgets everything a run left, so that the next start is a first run.
function freshHome() {
  rmSync(dataDir(), { recursive: true, force: true });
  rmSync(autostartEntry(), { force: true });
}

// A start that is not a first run: settings exist, start at login was switched on before.
function usedHome(settings = {}) {
  freshHome();
  mkdirSync(dataDir(), { recursive: true });
  writeFileSync(path.join(dataDir(), "settings.json"), JSON.stringify(settings));
  writeFileSync(path.join(dataDir(), "autostart-set"), "1");
}

// Every app a test started is stopped when the test ends, passed or not.
const start = startsStoppedAfterEach(afterEach);

test("first run shows the popover and switches start at login on once", { skip }, async () => {
  freshHome();
  const app = await start();
  await app.popover();
  await app.waitShown(true);
  await waitFor("autostart-set", () => existsSync(path.join(dataDir(), "autostart-set")));
  assert.equal(readFileSync(path.join(dataDir(), "autostart-set"), "utf8"), "1");
  const entry = readFileSync(autostartEntry(), "utf8");
  assert.match(entry, /^Exec=.*brimwick-aviary"?$/m);
  await app.stop();

  // The next start is no first run (settings.json now exists) and leaves the switch alone.
  writeFileSync(path.join(dataDir(), "settings.json"), "{}");
  rmSync(autostartEntry());
  const again = await start();
  await again.popover();
  await sleep(1500);
  assert.equal(await again.isShown(), false);
  assert.equal(existsSync(autostartEntry()), false);
});

test("a second launch shows the running instance's popover and leaves", { skip }, async () => {
  usedHome();
  const app = await start();
  await app.popover();
  await sleep(500);
  assert.equal(await app.isShown(), false);
  assert.equal(await launchAgain(), 0);
  await app.waitShown(true);
  assert.equal(app.child.exitCode, null, "the first instance keeps running");
});

test("the tray icon toggles the popover", { skip }, async () => {
  usedHome();
  const app = await start();
  await app.popover();
  await app.clickTray();
  await app.waitShown(true);
  await sleep(500);  // past the 400 ms guard against reopening right after a hide
  await app.clickTray();
  await app.waitShown(false);
  await sleep(500);
  await app.clickTray();
  await app.waitShown(true);
});

test("losing the focus hides the popover unless it is pinned", { skip }, async () => {
  usedHome();
  const app = await start();
  const page = await app.popover();
  // Making the dock window at start opens a 1.5 s grace in which a loss of focus is ignored.
  await sleep(2000);
  await app.clickTray();
  await app.waitShown(true);
  await sleep(500);  // the popover takes the focus after it is mapped
  await app.focusElsewhere();
  await app.waitShown(false);

  await sleep(500);
  await app.clickTray();
  await app.waitShown(true);
  await invoke(page, "set_pinned", { on: true });
  await sleep(500);
  await app.focusElsewhere();
  await sleep(1000);
  assert.equal(await app.isShown(), true);
});

test("a click on one of our notifications shows the popover", { skip }, async () => {
  usedHome();
  const app = await start();
  const page = await app.popover();
  await sleep(300);
  assert.equal(await app.isShown(), false);
  await invoke(page, "notify", { title: "Claude Code", body: "5 % left" });
  const [sent] = await waitFor("the notification", () => app.notifications().length && app.notifications());
  assert.equal(sent.app, "Brimwick Aviary");
  assert.equal(sent.summary, "Claude Code");
  assert.deepEqual(sent.actions, ["default", "Open"]);
  await app.clickNotification(sent.id);
  await app.waitShown(true);
});

test("notify answers at once, escapes the body for a markup server and names our entry", { skip }, async () => {
  usedHome();
  const log = path.join(process.env.AVIARY_SESSION, "notifications.jsonl");
  // A slow server that reads markup.
  writeFileSync(`${log}.caps`, "actions\nbody\nbody-markup\n");
  writeFileSync(`${log}.delay-ms`, "3000");
  rmSync(`${log}.caps-asked`, { force: true });
  try {
    const app = await start();
    const page = await app.popover();
    const before = app.notifications().length;
    const asked = Date.now();
    await invoke(page, "notify", { title: "Codex", body: `5 % left <b>&"'` });
    await invoke(page, "notify", { title: "Codex", body: "then 4 %" });
    assert.ok(Date.now() - asked < 1000, `notify waited ${Date.now() - asked} ms for the server`);
    const sent = await waitFor("both notifications",
      () => app.notifications().length >= before + 2 && app.notifications().slice(before), 60000);
    assert.equal(sent[0].body, "5 % left &lt;b&gt;&amp;&quot;&#39;");
    assert.equal(sent[1].body, "then 4 %");
    assert.equal(sent[0].hints["desktop-entry"], "brimwick-aviary");
    // The capabilities were asked once, for both.
    assert.equal(readFileSync(`${log}.caps-asked`, "utf8"), "asked\n");
  } finally {
    rmSync(`${log}.caps`, { force: true });
    rmSync(`${log}.delay-ms`, { force: true });
  }
});

test("pages get the policy: an inline script is blocked", { skip }, async () => {
  usedHome();
  const app = await start();
  const page = await app.popover();
  const outcome = await page.evaluate(() => new Promise((resolve) => {
    document.addEventListener("securitypolicyviolation", (e) =>
      resolve({ ran: window.inlineRan === true, directive: e.violatedDirective }), { once: true });
    const s = document.createElement("script");
    s.textContent = "window.inlineRan = true;";
    document.head.appendChild(s);
    setTimeout(() => resolve({ ran: window.inlineRan === true, directive: null }), 2000);
  }));
  assert.deepEqual(outcome, { ran: false, directive: "script-src-elem" });
  const policy = await page.evaluate(() =>
    document.querySelector('meta[http-equiv="Content-Security-Policy"]').content);
  assert.match(policy, /^default-src 'self'; /);
});

test("commands answer at once or later, and unknown ones are refused", { skip }, async () => {
  usedHome();
  const app = await start();
  const page = await app.popover();
  assert.equal(await invoke(page, "is_pinned"), false);
  // ready is asynchronous: its answer arrives later, after one refresh cycle.
  assert.equal(await invoke(page, "ready"), null);
  const refused = await page.evaluate(() =>
    window.aviaryBridge.invoke("no_such_command").then(() => "resolved", (e) => e.message));
  assert.equal(refused, "Command no_such_command not found");
  const badArgs = await page.evaluate(() =>
    window.aviaryBridge.invoke("set_pinned", { on: "yes" }).then(() => "resolved", (e) => e.message));
  assert.notEqual(badArgs, "resolved");
});

test("strip.html gets a fresh style nonce on every serve", { skip }, async (t) => {
  usedHome();
  const app = await start();
  const page = await app.popover();
  const read = () => page.evaluate(() => new Promise((resolve) => {
    const xhr = new XMLHttpRequest();
    xhr.open("GET", "/strip.html");
    xhr.onload = () => resolve(xhr.status === 200 ? xhr.responseText : null);
    xhr.onerror = () => resolve(null);
    xhr.send();
  }));
  const first = await read();
  if (first === null) {
    t.skip("no strip.html among the embedded pages yet");
    return;
  }
  const second = await read();
  const nonce = (html) => /'nonce-([^']+)'/.exec(html)?.[1];
  assert.ok(nonce(first));
  assert.notEqual(nonce(first), nonce(second));
  assert.ok(first.includes(`nonce="${nonce(first)}"`));
});
