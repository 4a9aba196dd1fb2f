// The bird room's cost in the real app: process CPU of the app and all its web processes, the
// animation frames drawn and the hand-overs' waits, first with the popover shown and both birds
// playing, then with it hidden; per process kind and for the busiest threads. Prints one JSON
// line per phase.
import { readFileSync, readdirSync, rmSync } from "node:fs";
import { execFileSync } from "node:child_process";

import { App, dataDir, waitFor } from "../tests/shell/harness/app.mjs";
import { injectRoom, pageWithoutWorld } from "../tests/shell/harness/world/inject.mjs";

const SECONDS = Number(process.env.AVIARY_BENCH_SECONDS ?? 60);
const TICK = Number(execFileSync("getconf", ["CLK_TCK"]).toString()) || 100;

// utime + stime in clock ticks of every thread of a process and its descendants, keyed by
// process kind (the app itself, or the web process's --type) and thread name.
function treeTicks(pid) {
  const parents = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const text = readFileSync(`/proc/${name}/stat`, "utf8");
      parents.set(Number(name), Number(text.slice(text.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // gone meanwhile
    }
  }
  const inTree = (p) => {
    for (let q = p; q > 1; q = parents.get(q) ?? 0) if (q === pid) return true;
    return false;
  };
  const threads = new Map();
  for (const p of parents.keys()) {
    if (!inTree(p)) continue;
    try {
      const kind = p === pid ? "app" : (readFileSync(`/proc/${p}/cmdline`, "utf8").match(/--type=([a-z-]+)/)?.[1] ?? "other");
      for (const t of readdirSync(`/proc/${p}/task`)) {
        const text = readFileSync(`/proc/${p}/task/${t}/stat`, "utf8");
        const thread = text.slice(text.indexOf("(") + 1, text.lastIndexOf(")")).replace(/\d+$/, "");
        const fields = text.slice(text.lastIndexOf(")") + 2).split(" ");
        threads.set(`${p}/${t}`, { kind, thread, ticks: Number(fields[11]) + Number(fields[12]) });
      }
    } catch {
      // gone meanwhile
    }
  }
  return threads;
}

// Per cent of one core over the wall time, in total, per process kind and for the busiest threads.
function cpuOf(before, after, wall) {
  const pct = (ticks) => Math.round((ticks / TICK / wall) * 1000) / 10;
  const sum = (key) => {
    const out = new Map();
    for (const [id, t] of after) {
      const ticks = t.ticks - (before.get(id)?.ticks ?? 0);
      if (ticks > 0) out.set(key(t), (out.get(key(t)) ?? 0) + ticks);
    }
    return [...out].sort((a, b) => b[1] - a[1]);
  };
  const kinds = sum((t) => t.kind);
  return {
    cpuPercentOfOneCore: pct(kinds.reduce((s, [, ticks]) => s + ticks, 0)),
    perProcess: Object.fromEntries(kinds.map(([k, ticks]) => [k, pct(ticks)])),
    busiestThreads: Object.fromEntries(sum((t) => `${t.kind}: ${t.thread}`).slice(0, 8).map(([k, ticks]) => [k, pct(ticks)])),
  };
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
    phase: name, seconds: wall, ...cpuOf(t0, t1, wall),
    framesDrawn: frames, framesExpectedAt60: Math.round(wall * 60), handOvers: switches, handOverWaitTicksMax: after.stats.cats.map((c) => c.waitTicksMax),
    lateHandOvers: after.stats.cats.map((c, i) => c.lateJoins - before.stats.cats[i].lateJoins),
    running: after.stats.running, decoders: after.stats.cats.map((c) => c.decoders), pageVisibility: await page.evaluate(() => document.visibilityState),
  }));
}

rmSync(dataDir(), { recursive: true, force: true });
const app = await App.start();
try {
  await app.waitShown(true, 60000);
  const page = await pageWithoutWorld(app);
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
