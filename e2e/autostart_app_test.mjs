// The real app's auto-start scheduler with the fake command-line tools: a start set a minute
// ahead runs once and reaches the page, a kill -9 in the middle of a run does not cost the day its
// start nor leave the run's processes behind, and neither does a slot file that cannot be written.
// Runs inside the harness's private session:
//   AVIARY_APP=build/dev/src/app/brimwick-aviary tests/shell/harness/session.sh node --test e2e/autostart_app_test.mjs
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, test } from "node:test";

import { App, dataDir, loadPlaywright, waitFor } from "../tests/shell/harness/app.mjs";
import { fakeTools, groupAlive, recordedPid, runs } from "./wake_fakes.mjs";

const skip = !process.env.AVIARY_APP ? "AVIARY_APP is not set" : loadPlaywright() ? false : "playwright-core is not installed";
const TZ = "Europe/Berlin";
const MINUTE = 60000;

let running = [];
let leftovers = [];
afterEach(async () => {
  for (const app of running) await app.stop();
  running = [];
  for (const pid of leftovers) {
    try {
      process.kill(-pid, "SIGKILL");  // the fake's own process group
    } catch {
      // already gone
    }
  }
  leftovers = [];
});


// HH:MM of an instant on Berlin's clock, and the date text of its day.
function wallClock(ms) {
  const parts = Object.fromEntries(new Intl.DateTimeFormat("en-GB", {
    timeZone: TZ, year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", hourCycle: "h23",
  }).formatToParts(new Date(ms)).map((p) => [p.type, p.value]));
  return { time: `${parts.hour}:${parts.minute}`, date: `${parts.year}-${parts.month}-${parts.day}` };
}

function prepare(time, targets, modes) {
  fakeTools(modes, { welcomed: true, autoStart: { on: true, time, targets } });
}

async function start() {
  const app = await App.start({ env: { TZ } });
  running.push(app);
  return app;
}

const stateFile = () => path.join(dataDir(), "autostart-state.json");
const readState = () => (existsSync(stateFile()) ? JSON.parse(readFileSync(stateFile(), "utf8")) : null);

// The state once it records a start on `date`.
const dayStarted = (date) => waitFor(`the start of ${date}`, async () => {
  const s = readState();
  return s && s.lastRunDate === date ? s : null;
}, MINUTE, 200);

// The app's poll log: <state home>/<product>/Logs/poll.log.
function pollLog() {
  const base = process.env.XDG_STATE_HOME;
  for (const name of existsSync(base) ? readdirSync(base) : []) {
    const at = path.join(base, name, "Logs", "poll.log");
    if (existsSync(at)) return readFileSync(at, "utf8");
  }
  return "";
}

test("a start set a minute ahead runs the tools once, is recorded and reaches the page", { skip }, async () => {
  // The next minute that begins at least 25 s from now, so that the first pass (20 s) is early.
  let due = Math.ceil(Date.now() / MINUTE) * MINUTE;
  if (due - Date.now() < 25000) due += MINUTE;
  const { time, date } = wallClock(due);
  prepare(time, ["claudeCode", "codex"], { "fake-claude-wake": "ok", "fake-codex-wake": "ok" });
  const app = await start();
  const page = await app.popover();
  await page.evaluate(() => globalThis.aviaryBridge.listen("autostart", () => {
    globalThis.autostartEvents = (globalThis.autostartEvents ?? 0) + 1;
  }));

  await waitFor("the scheduled start's event", async () => {
    assert.ok(runs("claude").length === 0 || Date.now() >= due, "a tool ran before its time");
    return page.evaluate(() => globalThis.autostartEvents ?? 0);
  }, due - Date.now() + MINUTE, 200);
  assert.ok(Date.now() >= due);

  const state = readState();
  assert.equal(state.lastRunDate, date);
  assert.equal(state.last.counted, true);
  const reply = await page.evaluate(() => globalThis.aviaryBridge.invoke("autostart_state"));
  assert.deepEqual(reply.last.results, [
    { outcome: "ok", target: "claudeCode" },
    { outcome: "ok", target: "codex" },
  ]);
  assert.equal(reply.last.at, state.last.at);
  assert.ok(reply.next > due, "the next start is tomorrow's");
  assert.equal(runs("claude").length, 1);
  assert.equal(runs("codex").length, 1);
});

test("a kill -9 in the middle of a scheduled run gives that day's start once after a restart, and ends the run's group", { skip }, async () => {
  const { time, date } = wallClock(Date.now());
  prepare(time, ["claudeCode"], { "fake-claude-wake": "grandchild-hang" });
  const first = await start();
  // The first pass claims the slot and starts the hanging run, which has started a child of its own.
  const hung = await waitFor("the hanging run", async () => recordedPid("claude", "pid"), MINUTE, 200);
  leftovers.push(hung);
  assert.ok(existsSync(path.join(dataDir(), "autostart-slot.json")));
  first.child.kill("SIGKILL");
  await first.exited;
  assert.equal(readState(), null, "nothing was recorded by the killed run");
  // The tool ends with the app; the child it started stays in its group.
  assert.ok(groupAlive(hung), "the run's group ended with the app: nothing left to clean up");

  writeFileSync(path.join(process.env.HOME, "fake-claude-wake"), "ok");
  await start();
  const state = await dayStarted(date);
  assert.equal(state.last.results[0].outcome, "ok");
  assert.equal(runs("claude").length, 2);
  await waitFor("the old run's process group to end", async () => !groupAlive(hung), 10000, 100);
});

test("a folder in the slot file's place still gives the day's start once, says so once and names tomorrow's start", { skip }, async () => {
  const { time, date } = wallClock(Date.now());
  prepare(time, ["claudeCode"], { "fake-claude-wake": "ok" });
  // Something in the folder, so that no rename can replace it.
  mkdirSync(path.join(dataDir(), "autostart-slot.json", "x"), { recursive: true });
  const app = await start();
  const state = await dayStarted(date);
  assert.equal(state.last.results[0].outcome, "ok");
  assert.equal(runs("claude").length, 1);
  const page = await app.popover();
  const reply = await page.evaluate(() => globalThis.aviaryBridge.invoke("autostart_state"));
  assert.ok(reply.next - Date.now() > 22 * 3600 * 1000, `the next start is not tomorrow's: ${reply.next}`);
  const notes = pollLog().split("\n").filter((l) => l.includes(`autostart slot=daily:${date}:`) && l.includes(" not recorded: "));
  assert.equal(notes.length, 1, notes.join("\n"));
});
