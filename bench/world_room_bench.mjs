// The bird room's cost in the real app: process CPU of the app and all its web processes, the
// animation frames drawn and the hand-overs' waits, first with the popover shown and both birds
// playing, then with it hidden. Prints one JSON line per phase.
import { readFileSync, readdirSync, rmSync } from "node:fs";
import { execFileSync } from "node:child_process";

import { App, dataDir, waitFor } from "../tests/shell/harness/app.mjs";
import { injectRoom } from "../tests/shell/harness/world/inject.mjs";

const SECONDS = Number(process.env.AVIARY_BENCH_SECONDS ?? 60);
const TICK = Number(execFileSync("getconf", ["CLK_TCK"]).toString()) || 100;

// utime + stime in clock ticks of a process and all its descendants.
function treeTicks(pid) {
  const stats = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const text = readFileSync(`/proc/${name}/stat`, "utf8");
      const fields = text.slice(text.lastIndexOf(")") + 2).split(" ");
      stats.set(Number(name), { ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // gone meanwhile
    }
  }
  const inTree = (p) => {
    for (let q = p; q > 1; q = stats.get(q)?.ppid ?? 0) if (q === pid) return true;
    return false;
  };
  let ticks = 0;
  for (const [p, s] of stats) if (inTree(p)) ticks += s.ticks;
  return ticks;
}

async function phase(app, page, name) {
  const before = await page.evaluate(() => globalThis.testRoom.state());
  const t0 = treeTicks(app.pid);
  const w0 = Date.now();
  await new Promise((r) => setTimeout(r, SECONDS * 1000));
  const t1 = treeTicks(app.pid);
  const wall = (Date.now() - w0) / 1000;
  const after = await page.evaluate(() => globalThis.testRoom.state());
  const frames = after.stats.window.frames - before.stats.window.frames;
  const switches = after.stats.cats.map((c, i) => c.switches - before.stats.cats[i].switches);
  console.log(JSON.stringify({
    phase: name, seconds: wall, cpuPercentOfOneCore: Math.round(((t1 - t0) / TICK / wall) * 1000) / 10,
    framesDrawn: frames, framesExpectedAt60: Math.round(wall * 60), handOvers: switches, handOverWaitTicksMax: after.stats.cats.map((c) => c.waitTicksMax),
    lateHandOvers: after.stats.cats.map((c, i) => c.lateJoins - before.stats.cats[i].lateJoins),
    running: after.stats.running, decoders: after.stats.cats.map((c) => c.decoders), pageVisibility: await page.evaluate(() => document.visibilityState),
  }));
}

rmSync(dataDir(), { recursive: true, force: true });
const app = await App.start();
try {
  await app.waitShown(true, 60000);
  const page = await app.popover();
  await injectRoom(page);
  // The bridge drives the room as the world host will: it follows the page's visibility.
  await page.evaluate(async () => {
    const w = globalThis.aviaryWorld;
    const env = w.pageBridgeEnv();
    const stage = document.getElementById("room-test").getBoundingClientRect();
    env.edge = () => ({ left: stage.left, top: stage.top + stage.height * 0.55, width: stage.width, scale: 0 });
    const world = { actors: { a: "isane", b: "emane" }, greetingActor: "emane", hasSounds: true, awayBouts: { sleep: [120000, 240000], wake: [240000, 480000] } };
    globalThis.testBridge = new w.Bridge(w.webRoomBackend(globalThis.testRoom), world, env);
    await globalThis.testBridge.startNative(() => ({ a: "ready", b: "ready", w: "ready" }));
  });
  await waitFor("both birds on screen", async () => (await page.evaluate(() => globalThis.testRoom.state())).stats.window.primed, 60000);
  await phase(app, page, "popover shown, both birds playing");
  // The same page with the room told it is not seen, as the bridge does for a hidden page.
  await page.evaluate(() => globalThis.testRoom.visible({ visible: false }));
  await phase(app, page, "popover shown, room not seen");
  await app.clickTray();
  await app.waitShown(false, 60000);
  await phase(app, page, "popover hidden");
  await page.evaluate(() => globalThis.testBridge.stopNative());
} finally {
  await app.stop();
}
