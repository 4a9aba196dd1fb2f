// The bird room with the real clips in the real app's web view: both birds sit and breathe through
// their measured junctions, hit rectangles lie on the birds' pictures, a click wakes a dozing bird,
// and the bridge's nap plan puts both birds to sleep while nobody is at the computer.
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { App, dataDir, loadPlaywright, waitFor } from "./app.mjs";
import { injectRoom, pageWithoutWorld, STAGE } from "./world/inject.mjs";

const skip = loadPlaywright() ? false : "playwright-core is not installed";
const artefacts = process.env.AVIARY_ARTEFACTS ?? path.join(process.env.AVIARY_SESSION, "..");

let app = null;
let page = null;

before(async () => {
  if (skip) return;
  rmSync(dataDir(), { recursive: true, force: true });
  app = await App.start();
  await app.waitShown(true, 60000);
  page = await pageWithoutWorld(app);
  // Critical: after its one preferred action each bird breathes, since its filler outlasts a breath.
  await injectRoom(page, ["critical"]);
});

after(async () => {
  if (page) await page.evaluate(() => globalThis.testBridge?.stopNative() ?? globalThis.testRoom?.stop()).catch(() => undefined);
  if (app) await app.stop();
});

const events = () => page.evaluate(() => globalThis.roomEvents);
const shot = (name) => page.screenshot({ path: path.join(artefacts, `world-room-${name}.png`), clip: { x: 0, y: 0, width: STAGE.width, height: STAGE.height } });

test("both birds sit on the perch and breathe through their measured self junctions", { skip }, async () => {
  const joins = { isane: [231, 6], emane: [230, 4] };
  const found = await waitFor("a breath of each bird", async () => {
    const list = await events();
    // On a busy machine a breath may be queued only once the last one has played out; that
    // hand-over is from the clip's end by design, so only the planned ones show the junction.
    const breaths = Object.keys(joins).map((cat) => list.find((e) => e.t === "started" && e.cat === cat && e.clip === "elab" && e.from === "elab" && !e.fromHeld));
    return breaths.every(Boolean) ? breaths : null;
  }, 60000, 250);
  for (const e of found) assert.deepEqual([e.fromFrame, e.frame], joins[e.cat], `${e.cat}'s breath`);
  const state = await page.evaluate(() => globalThis.testRoom.state());
  assert.equal(state.stats.window.primed, true);
  assert.deepEqual(state.stats.window.facing, [1, -1]);
  assert.equal(state.stats.cats.every((c) => c.waitTicksMax < 60), true, "no hand-over waited a second for its decoder");
  assert.deepEqual(state.stats.brains.map((b) => b.pose), ["sit", "sit"]);
  await shot("sitting");
});

test("each bird's hit rectangle lies on its own drawn picture", { skip }, async () => {
  const checks = await page.evaluate(() => {
    const rects = globalThis.testRoom.hitRects();
    const canvases = [...document.querySelectorAll("#room-test canvas.room-cat")];
    return rects.map((r, i) => {
      if (!r) return null;
      const c = canvases[i];
      const ctx = c.getContext("2d");
      const dpr = c.width / c.getBoundingClientRect().width;
      const box = c.getBoundingClientRect();
      let inside = 0;
      for (let y = r.y; y < r.y + r.h; y += 2) for (let x = r.x; x < r.x + r.w; x += 2) if (ctx.getImageData(Math.floor((x - box.left) * dpr), Math.floor((y - box.top) * dpr), 1, 1).data[3] > 0) inside++;
      const outside = ctx.getImageData(Math.floor((r.x - 12 - box.left) * dpr), Math.floor((r.y + r.h / 2 - box.top) * dpr), 1, 1).data[3];
      return { inside, outside, rect: r };
    });
  });
  assert.equal(checks.length, 2);
  for (const c of checks) {
    assert.ok(c, "a rectangle for each bird");
    assert.ok(c.inside > 20, `the bird is drawn inside its rectangle (${JSON.stringify(c)})`);
    assert.equal(c.outside, 0, "nothing of the bird is drawn left of its rectangle");
  }
  assert.ok(checks[0].rect.x < checks[1].rect.x, "isane sits left of emane");
});

test("a click on a dozing bird wakes it", { skip }, async () => {
  assert.equal(await page.evaluate(() => globalThis.testRoom.intent({ cat: "emane", intent: "sleep" })), 0);
  await waitFor("emane dozing", async () => (await events()).some((e) => e.t === "started" && e.cat === "emane" && e.clip === "sitSleep"), 60000, 250);
  await shot("dozing");
  const rect = await page.evaluate(() => globalThis.testRoom.hitRects()[1]);
  await page.mouse.click(rect.x + rect.w / 2, rect.y + rect.h / 2);
  await waitFor("emane waking", async () => {
    const list = await events();
    return list.some((e) => e.t === "clicked" && e.cat === "emane" && e.asleep === true) && list.some((e) => e.t === "started" && e.cat === "emane" && e.clip === "sitWake");
  }, 60000, 250);
  await shot("woken");
});

// Whether each bird's canvas holds any picture, read at every picture the page shows.
const watchBlanks = () => page.evaluate(() => {
  const canvases = [...document.querySelectorAll("#room-test canvas.room-cat")];
  const w = { samples: 0, blank: canvases.map(() => 0), on: true };
  const step = () => {
    if (!w.on) return;
    w.samples++;
    canvases.forEach((c, i) => {
      const words = new Uint32Array(c.getContext("2d").getImageData(0, 0, c.width, c.height).data.buffer);
      if (!words.some((p) => p >>> 24 !== 0)) w.blank[i]++;
    });
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
  globalThis.blankWatch = w;
});
const stopBlanks = () => page.evaluate(() => {
  globalThis.blankWatch.on = false;
  return globalThis.blankWatch;
});
const joinsOf = async () => (await page.evaluate(() => globalThis.testRoom.state())).stats.cats.map((c) => ({ cat: c.cat, late: c.lateJoins, ...c.joins }));

test("a dozing bird stays drawn through a minute of its doze, lap after lap, and every hand-over is frame-exact", { skip, timeout: 180000 }, async () => {
  assert.equal(await page.evaluate(() => globalThis.testRoom.intent({ cat: "emane", intent: "sleep" })), 0);
  await waitFor("emane dozing", async () => {
    const list = await events();
    const since = list.findLastIndex((e) => e.t === "started" && e.cat === "emane" && e.clip === "sitWake");
    return list.slice(since + 1).some((e) => e.t === "started" && e.cat === "emane" && e.clip === "sitSleep");
  }, 60000, 250);
  const lapsBefore = (await joinsOf())[1].laps;
  await watchBlanks();
  const from = Date.now();
  const mark = (await events()).length;
  await waitFor("a minute of emane's doze", async () => {
    if ((await events()).slice(mark).some((e) => e.t === "started" && e.cat === "emane")) return "emane left her doze";
    return Date.now() - from >= 60000;
  }, 90000, 1000);
  assert.deepEqual((await events()).slice(mark).filter((e) => e.t === "started" && e.cat === "emane"), [], "emane dozed on");
  const seen = await stopBlanks();
  const joins = await joinsOf();
  console.log(`a minute of doze: ${seen.samples} pictures read, blank ${seen.blank}, joins ${JSON.stringify(joins)}`);
  assert.ok(seen.samples > 60, `the canvases were read at every picture (${seen.samples})`);
  assert.deepEqual(seen.blank, [0, 0], `no bird vanished for a picture in ${seen.samples}`);
  // The doze loop's 4 s laps each handed over to the other decoder.
  assert.ok(joins[1].laps - lapsBefore >= 5, `emane's doze went lap after lap (${JSON.stringify(joins)})`);
  for (const j of joins) assert.equal(j.pastTakeOver, 0, `${j.cat} drew no picture of an outgoing clip at or past its take-over frame (${JSON.stringify(j)})`);
  await shot("dozing-a-minute");
});

test("with nobody at the computer the bridge's nap plan puts both birds to doze", { skip }, async () => {
  await page.evaluate(async () => {
    const w = globalThis.aviaryWorld;
    const env = w.pageBridgeEnv();
    const stage = document.getElementById("room-test").getBoundingClientRect();
    const real = env.invoke;
    // The shell's idle time stands at ten minutes, as though nobody had touched the machine.
    env.invoke = (cmd, args) => (cmd === "user_idle_seconds" ? Promise.resolve(600) : real(cmd, args));
    env.edge = () => ({ left: stage.left, top: stage.top + stage.height * 0.55, width: stage.width, scale: 0 });
    const world = { actors: { a: "isane", b: "emane" }, greetingActor: "emane", hasSounds: false, awayBouts: { sleep: [120000, 240000], wake: [240000, 480000] } };
    const bridge = new w.Bridge(w.webRoomBackend(globalThis.testRoom), world, env);
    globalThis.testBridge = bridge;
    if (!(await bridge.startNative(() => ({ a: "ready", b: "ready", w: "ready" })))) throw new Error("the bridge did not start");
  });
  await waitFor("both birds dozing", async () => {
    const list = await events();
    const since = list.findLastIndex((e) => e.t === "started" && e.clip === "sitWake");
    const after = list.slice(since + 1);
    return ["isane", "emane"].every((cat) => after.some((e) => e.t === "started" && e.cat === cat && e.clip === "sitSleep"));
  }, 60000, 250);
  const asked = await page.evaluate(() => globalThis.testBridge.state().sleepAsked);
  assert.deepEqual(asked, { a: "asleep", b: "asleep" });
  await shot("napping");
});
