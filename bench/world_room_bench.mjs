// The bird room's cost in the real app, against a bare Qt WebEngine window that loops the same two
// clips in <video> elements: CPU per process kind and for the busiest threads, and the memory
// (PSS) of every process, for the popover shown with its own bird world and then hidden, for each
// app given (the build under test first, then any to compare with). The page around the birds
// costs memory of its own, so two floors are measured too: the bare window showing an empty page,
// and each app's popover shown with its world switched off. The first app's strip is measured
// too, stacked with its own bird room while the popover is hidden, then hidden. Prints one JSON
// line per phase and a summary line.
import { mkdirSync, renameSync, rmSync } from "node:fs";
import path from "node:path";
import { spawn } from "node:child_process";
import { setTimeout as sleep } from "node:timers/promises";

import { App, dataDir, findWindows, waitFor } from "../tests/shell/harness/app.mjs";
import { RawCdp } from "../tests/shell/harness/cdp.mjs";
import { cpuOf, memoryOf, processCpuOf, processTree, treeTicks } from "../tests/shell/harness/procs.mjs";

const SECONDS = Number(process.env.AVIARY_BENCH_SECONDS ?? 60);
// How long the first app's first shown phase watches the memory for growth, at least SECONDS.
const WATCH = Math.max(SECONDS, Number(process.env.AVIARY_BENCH_WATCH_SECONDS ?? SECONDS));
const ROUNDS = Math.max(1, Number(process.env.AVIARY_BENCH_ROUNDS ?? 1));
const WARM_MS = 10_000;
const SAMPLE_MS = 5000;
const THREADS = 12;
const split = (list) => (list ?? "").split(",").filter(Boolean).map((s) => s.split("="));
// <label>=<binary>, in order; the first is the one measured against the others.
const APPS = split(process.env.AVIARY_BENCH_APPS);
const BARE = process.env.AVIARY_BENCH_BARE;
// <label>=<folder> of the birds' clips for each bare window, in order; the first is the yardstick.
const CLIPS = split(process.env.AVIARY_BENCH_CLIPS);
const BARE_CLIPS = (process.env.AVIARY_BENCH_BARE_CLIPS ?? "isane/elab.webm,emane/elab.webm").split(",");
const BARE_SIZE = process.env.AVIARY_BENCH_BARE_SIZE ?? "341x196";

const mb = (kb) => (kb == null ? null : Math.round(kb / 102.4) / 10);

// PSS, its shared-memory part and the process's own part of every process of the tree, the
// largest first.
function memoryTree(pid) {
  return processTree(pid).map((p) => ({ ...p, ...memoryOf(p.pid) })).filter((p) => p.pssKb !== undefined).sort((a, b) => b.pssKb - a.pssKb);
}

// The page's renderer: the largest one (the strip's page, when shown, has a renderer of its own).
const renderer = (tree) => tree.find((p) => p.kind === "renderer") ?? null;

// `names` gives some processes, by id, a name of their own in place of their kind.
function memoryReport(tree, names = {}) {
  const total = tree.reduce((s, p) => s + p.pssKb, 0);
  return {
    pssTotalMb: mb(total),
    pssPerProcessMb: tree.map((p) => ({ kind: names[p.pid] ?? p.kind, pss: mb(p.pssKb), shmem: mb(p.shmemKb), own: mb(p.ownKb) })),
  };
}

// The tree's CPU over `seconds`; with `one`, also that process's own share.
async function cpuPhase(pid, seconds, one = null) {
  const t0 = treeTicks(pid);
  const w0 = Date.now();
  await sleep(seconds * 1000);
  const t1 = treeTicks(pid);
  const wall = (Date.now() - w0) / 1000;
  const cpu = cpuOf(t0, t1, wall, THREADS);
  return one ? { ...cpu, [one.key]: processCpuOf(t0, t1, wall, one.pid) } : cpu;
}

// The memory every few seconds while `run` goes on: the renderer's PSS (`pick` tells which
// renderer), and the last reading of every process.
async function watched(pid, run, pick = renderer, names = {}) {
  const samples = [];
  const own = [];
  let last = [];
  let done = false;
  const watch = (async () => {
    while (!done) {
      last = memoryTree(pid);
      const r = pick(last);
      if (r) samples.push(r.pssKb);
      if (r) own.push(r.ownKb);
      await sleep(SAMPLE_MS);
    }
  })();
  const result = await run();
  done = true;
  await watch;
  const r = pick(last);
  return {
    result,
    memory: {
      rendererPssMb: mb(r?.pssKb), rendererShmemMb: mb(r?.shmemKb), rendererOwnMb: mb(r?.ownKb), rendererPssMaxMb: mb(Math.max(...samples)),
      // The last reading catches the birds with or without a queued clip's decoder open; the
      // median of every reading does not depend on that moment.
      rendererOwnMedianMb: mb(median(own)), rendererPssMedianMb: mb(median(samples)),
      rendererPssGrowthMbPerMinute: growthPerMinute(samples), rendererOwnGrowthMbPerMinute: growthPerMinute(own),
      rendererOwnEvery30sMb: own.filter((_, i) => i % (30000 / SAMPLE_MS) === 0).map(mb), watchedSeconds: Math.round((samples.length * SAMPLE_MS) / 1000),
      rendererPssEvery30sMb: samples.filter((_, i) => i % (30000 / SAMPLE_MS) === 0).map(mb), ...memoryReport(last, names),
    },
  };
}

// The middle of the readings given, nulls left out, to a tenth.
function median(list) {
  const s = list.filter((v) => v != null).sort((a, b) => a - b);
  return s.length ? Math.round(((s[Math.floor((s.length - 1) / 2)] + s[Math.ceil((s.length - 1) / 2)]) / 2) * 10) / 10 : null;
}

// The least-squares slope of the readings after the first minute (the room still fills its
// decoders then), in MB a minute; null when the phase is too short to tell.
function growthPerMinute(samples) {
  const skip = 60000 / SAMPLE_MS;
  const ys = samples.slice(skip);
  if (ys.length < skip) return null;
  const xs = ys.map((_, i) => (i * SAMPLE_MS) / 60000);
  const mx = xs.reduce((a, b) => a + b, 0) / xs.length;
  const my = ys.reduce((a, b) => a + b, 0) / ys.length;
  const num = xs.reduce((a, x, i) => a + (x - mx) * (ys[i] - my), 0);
  const den = xs.reduce((a, x) => a + (x - mx) ** 2, 0);
  return mb(num / den);
}

// The bare window looping the clips of `folder`, or with none showing an empty page of the same
// window size.
async function bare(label, folder) {
  // Under Xvfb there is no GPU, and the app then draws its views with Qt's software scene graph.
  const env = { ...process.env, QT_QUICK_BACKEND: "software" };
  const args = folder ? ["--clips", folder, BARE_SIZE, ...BARE_CLIPS] : [];
  const child = spawn(BARE, args, { stdio: "ignore", env });
  try {
    await sleep(WARM_MS);
    const { result, memory } = await watched(child.pid, () => cpuPhase(child.pid, SECONDS));
    const shown = folder ? { clips: BARE_CLIPS, size: BARE_SIZE } : { clips: [] };
    return { phase: `bare window, ${label}`, ...shown, ...result, ...memory };
  } finally {
    child.kill("SIGTERM");
    await new Promise((r) => child.once("exit", r));
  }
}

// An app whose page does not hand its room out tells only whether its birds are on the stage.
const roomState = (page) => page.evaluate(`(async () => {
  const canvases = [...document.querySelectorAll("#world canvas.room-cat")].map((c) => {
    const r = c.getBoundingClientRect();
    return [c.width, c.height, Math.round(r.width), Math.round(r.height)];
  });
  const base = { canvases, visibility: document.visibilityState };
  if (!globalThis.aviaryWorldRoom) return { ...base, running: null, onStage: canvases.length > 0, cats: [] };
  const s = await globalThis.aviaryWorldRoom.state();
  if (!s.stats) return { ...base, running: false, cats: [] };
  return { ...base, running: s.stats.running, onStage: s.stats.running && (s.stats.window.pictures ?? s.stats.window.frames) > 0,
    pictures: s.stats.window.pictures ?? s.stats.window.frames, cats: s.stats.cats };
})()`, { awaitPromise: true });

// The app on its first run, which shows the popover by itself, and the popover's page.
async function firstRun(binary) {
  process.env.AVIARY_APP = binary;
  const app = await App.start({ attach: false });
  try {
    await app.waitShown(true, 60000);
    const page = await waitFor("the popover page", () => RawCdp.attach(app.endpoint, "aviary://app/index.html").catch(() => null), 60000, 200);
    return { app, page };
  } catch (e) {
    await app.stop();
    throw e;
  }
}

const bridgeCall = (page, name, args) =>
  page.evaluate(`window.aviaryBridge.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)})`, { awaitPromise: true });

// The strip's own room: its birds' canvases and, with `pixels`, how many of them hold a drawn
// bird, and the room's state as the strip page hands it out.
const stripState = (strip, pixels = true) => strip.evaluate(`(async () => {
  const canvases = [...document.querySelectorAll("#swroom-cats canvas.room-cat")];
  const drawn = !${pixels} ? null : canvases.filter((c) => {
    const data = c.width && c.height ? c.getContext("2d").getImageData(0, 0, c.width, c.height).data : [];
    for (let i = 3; i < data.length; i += 4) if (data[i] > 0) return true;
    return false;
  }).length;
  const s = globalThis.aviaryStrip;
  const base = { canvases: canvases.map((c) => [c.width, c.height]), drawn, visibility: document.visibilityState,
    mode: s?.mode() ?? null, roomActive: s?.roomActive() ?? null };
  const b = s ? await s.birds() : null;
  if (!b?.stats) return { ...base, running: false, onStage: false, pictures: 0, cats: [] };
  return { ...base, running: b.stats.running, pictures: b.stats.window.pictures,
    onStage: b.stats.running && base.mode === "room" && b.stats.window.pictures > 0 && drawn === 2, cats: b.stats.cats };
})()`, { awaitPromise: true });

// The renderer that runs `page`'s script: the one that takes the CPU while the page spins for a
// second, several times what any other renderer of the tree takes meanwhile.
async function rendererOf(pid, page) {
  const t0 = treeTicks(pid);
  const w0 = Date.now();
  await page.evaluate("(() => { const end = performance.now() + 1000; while (performance.now() < end); return 0; })()");
  const t1 = treeTicks(pid);
  const wall = (Date.now() - w0) / 1000;
  const taken = processTree(pid).filter((p) => p.kind === "renderer").map((p) => [p.pid, processCpuOf(t0, t1, wall, p.pid)]).sort((a, b) => b[1] - a[1]);
  if (!taken.length || taken[0][1] < 50 || (taken[1] && taken[1][1] * 3 > taken[0][1])) {
    throw new Error(`no one renderer ran the page's second of script: ${JSON.stringify(taken)}`);
  }
  return taken[0][0];
}

// The strip stacked with its own bird room and the popover hidden, as the settings' strip switch
// and the strip's layout button leave it; then the same switch hides the strip, which sends its
// birds away. Its renderer's memory shown and each second after.
async function stripPhase(label, app, page) {
  await bridgeCall(page, "strip_set", { on: true });
  await bridgeCall(page, "strip_layout", { vertical: true });
  const strip = await waitFor("the strip page", () => RawCdp.attach(app.endpoint, "aviary://app/strip.html").catch(() => null), 60000, 200);
  try {
    await waitFor("both strip birds drawn in its room", async () => (await stripState(strip)).onStage, 60000, 200);
    const pid = await rendererOf(app.pid, strip);
    const mine = (tree) => tree.find((p) => p.pid === pid) ?? null;
    await sleep(WARM_MS);
    const before = await stripState(strip);
    const { result, memory } = await watched(app.pid, () => cpuPhase(app.pid, SECONDS, { pid, key: "stripRendererCpuPercentOfOneCore" }),
      mine, { [pid]: "renderer (strip)" });
    const after = await stripState(strip);
    const shownTree = memoryTree(app.pid);
    const shown = mine(shownTree);
    const popover = shownTree.find((p) => p.kind === "renderer" && p.pid !== pid);
    await bridgeCall(page, "strip_set", { on: false });
    await waitFor("the strip hidden", async () => (await findWindows("^Limits meter$", true)).length === 0, 60000, 200);
    const pssBack = [];
    const ownBack = [];
    const runningBack = [];
    const decodersBack = [];
    for (let s = 1; s <= 10; s++) {
      await sleep(1000);
      const m = memoryOf(pid);
      pssBack.push(mb(m?.pssKb));
      ownBack.push(mb(m?.ownKb));
      // The pixels are not read meanwhile: their copies would count in the renderer's memory.
      const st = await stripState(strip, false);
      runningBack.push(st.running);
      decodersBack.push(st.cats.map((c) => c.decoders));
    }
    const away = await stripState(strip);
    const stoppedAt = runningBack.findIndex((r, i) => r === false && decodersBack[i].every((n) => n === 0));
    return {
      phase: `${label}: strip stacked, its birds playing, popover hidden`, ...result, ...memory,
      rendererPssShownMb: mb(shown?.pssKb), rendererOwnShownMb: mb(shown?.ownKb),
      popoverRendererPssMb: mb(popover?.pssKb), popoverRendererOwnMb: mb(popover?.ownKb),
      picturesPerSecond: Math.round(((after.pictures - before.pictures) / SECONDS) * 10) / 10,
      handOvers: after.cats.map((c, i) => c.switches - (before.cats[i]?.switches ?? 0)), handOverWaitTicksMax: after.cats.map((c) => c.waitTicksMax),
      decoders: after.cats.map((c) => c.decoders), canvases: after.canvases, drawn: after.drawn, mode: after.mode, visibility: after.visibility,
      rendererPssEachSecondAfterHidingMb: pssBack, rendererOwnEachSecondAfterHidingMb: ownBack,
      runningEachSecondAfterHiding: runningBack, decodersEachSecondAfterHiding: decodersBack,
      stoppedWithNoDecoderAfterSeconds: stoppedAt < 0 ? null : stoppedAt + 1,
      away: { running: away.running, decoders: away.cats.map((c) => c.decoders), roomActive: away.roomActive, visibility: away.visibility },
    };
  } finally {
    strip.close();
  }
}

async function room(label, binary, watchSeconds, withStrip) {
  rmSync(dataDir(), { recursive: true, force: true });
  const { app, page } = await firstRun(binary);
  const out = [];
  try {
    await waitFor("both birds on screen", async () => (await roomState(page)).onStage, 60000, 200);
    await sleep(WARM_MS);
    const before = await roomState(page);
    const { result, memory } = await watched(app.pid, async () => {
      const cpu = await cpuPhase(app.pid, SECONDS);
      if (watchSeconds > SECONDS) await sleep((watchSeconds - SECONDS) * 1000);
      return cpu;
    });
    const after = await roomState(page);
    const since = (key) => after.cats.map((c, i) => c[key] - before.cats[i][key]);
    out.push({
      phase: `${label}: popover shown, both birds playing`, ...result, ...memory,
      picturesPerSecond: after.cats.length ? Math.round(((after.pictures - before.pictures) / watchSeconds) * 10) / 10 : null,
      handOvers: since("switches"), handOverWaitTicksMax: after.cats.map((c) => c.waitTicksMax), lateHandOvers: since("lateJoins"),
      decoders: after.cats.map((c) => c.decoders), canvases: after.canvases, visibility: after.visibility,
    });
    const shown = renderer(memoryTree(app.pid));
    await app.clickTray();
    await app.waitShown(false, 60000);
    // The memory given back after the room stopped, second by second.
    const givenBack = [];
    const ownBack = [];
    for (let s = 1; s <= 10; s++) {
      await sleep(1000);
      const r = renderer(memoryTree(app.pid));
      givenBack.push(mb(r?.pssKb));
      ownBack.push(mb(r?.ownKb));
    }
    const cpu = await cpuPhase(app.pid, SECONDS);
    const hidden = await roomState(page);
    const tree = memoryTree(app.pid);
    out.push({
      phase: `${label}: popover hidden`, ...cpu, rendererPssShownMb: mb(shown?.pssKb), rendererOwnShownMb: mb(shown?.ownKb),
      rendererPssEachSecondAfterHidingMb: givenBack, rendererOwnEachSecondAfterHidingMb: ownBack,
      rendererPssMb: mb(renderer(tree)?.pssKb), rendererShmemMb: mb(renderer(tree)?.shmemKb), rendererOwnMb: mb(renderer(tree)?.ownKb), ...memoryReport(tree),
      running: hidden.running, decoders: hidden.cats.map((c) => c.decoders), visibility: hidden.visibility,
    });
    if (withStrip) out.push(await stripPhase(label, app, page));
  } finally {
    page.close();
    await app.stop();
  }
  return out;
}

// The page's world switch and what the page shows of its world.
const worldState = (page) => page.evaluate(`(() => {
  const world = document.querySelector("#world");
  return { pack: localStorage.getItem("world.pack"), ready: document.readyState === "complete" && !!world,
    worldHidden: world?.hidden ?? null, birdCanvases: document.querySelectorAll("#world canvas.room-cat").length };
})()`);
const noBirds = (s) => s.pack === "off" && s.worldHidden === true && s.birdCanvases === 0;

// The popover shown with the app's bird world switched off, the switch its settings keep in local
// storage: a first run sets it and leaves, then a first run again keeps only that storage, so that
// no renderer holds what birds left behind.
async function worldOff(label, binary) {
  rmSync(dataDir(), { recursive: true, force: true });
  {
    const { app, page } = await firstRun(binary);
    try {
      await page.evaluate(`localStorage.setItem("world.pack", "off")`);
    } finally {
      page.close();
      await app.stop();
    }
  }
  const storage = path.join(dataDir(), "webview", "Local Storage");
  const kept = `${dataDir()}.local-storage`;
  rmSync(kept, { recursive: true, force: true });
  renameSync(storage, kept);
  rmSync(dataDir(), { recursive: true, force: true });
  mkdirSync(path.dirname(storage), { recursive: true });
  renameSync(kept, storage);

  const { app, page } = await firstRun(binary);
  try {
    await waitFor("the page ready", async () => (await worldState(page)).ready, 60000, 200);
    await sleep(WARM_MS);
    const before = await worldState(page);
    if (!noBirds(before)) throw new Error(`the world is not off on the second run: ${JSON.stringify(before)}`);
    const { result, memory } = await watched(app.pid, () => cpuPhase(app.pid, SECONDS));
    const after = await worldState(page);
    if (!noBirds(after)) throw new Error(`birds came on with the world off: ${JSON.stringify(after)}`);
    const { running, visibility } = await roomState(page);
    return { phase: `${label}: popover shown, world off`, ...result, ...memory, ...after, running, visibility };
  } finally {
    page.close();
    await app.stop();
  }
}

const results = [];
const record = (r) => {
  results.push(r);
  console.log(JSON.stringify(r));
};
const EMPTY = "empty page";
for (let round = 1; round <= ROUNDS; round++) {
  if (BARE) record({ round, ...(await bare(EMPTY, null)) });
  for (const [label, folder] of BARE ? CLIPS : []) record({ round, ...(await bare(label, folder)) });
  for (const [i, [label, binary]] of APPS.entries()) {
    for (const r of await room(label, binary, round === 1 && i === 0 ? WATCH : SECONDS, i === 0)) record({ round, ...r });
    record({ round, ...(await worldOff(label, binary)) });
  }
}

const of = (phase, key) => median(results.filter((r) => r.phase === phase).map((r) => r[key]));
const ratio = (a, b) => (a != null && b ? Math.round((a / b) * 100) / 100 : null);
// The median over rounds of a phase's reading less its floor's in the same round.
const share = (phase, floor, key) => median([...new Set(results.map((r) => r.round))].map((round) => {
  const at = (p) => results.find((r) => r.round === round && r.phase === p)?.[key];
  const [a, b] = [at(phase), at(floor)];
  return a != null && b != null ? a - b : null;
}));
const shownPhase = (label) => `${label}: popover shown, both birds playing`;
const hiddenPhase = (label) => `${label}: popover hidden`;
const offPhase = (label) => `${label}: popover shown, world off`;
const stripPhaseName = (label) => `${label}: strip stacked, its birds playing, popover hidden`;
const barePhase = `bare window, ${CLIPS[0]?.[0]}`;
const emptyPhase = `bare window, ${EMPTY}`;
const first = APPS[0]?.[0];
// Every reading of `key`: the bare windows, then each app shown, hidden and shown with its world
// off, and the first app's strip (its renderer's, for the memory).
const table = (key) => Object.fromEntries([
  ...[EMPTY, ...CLIPS.map(([l]) => l)].map((l) => [`bare window, ${l}`, of(`bare window, ${l}`, key)]),
  ...APPS.flatMap(([l]) => [[`${l}, shown`, of(shownPhase(l), key)], [`${l}, hidden`, of(hiddenPhase(l), key)], [`${l}, shown, world off`, of(offPhase(l), key)]]),
  ...(first ? [[`${first}, strip stacked`, of(stripPhaseName(first), key)]] : []),
]);
// The medians, second by second over the rounds, of a phase's list of readings.
const eachOf = (phase, key) => {
  const lists = results.filter((r) => r.phase === phase).map((r) => r[key] ?? []);
  return Array.from({ length: Math.max(0, ...lists.map((l) => l.length)) }, (_, i) => median(lists.map((l) => l[i])));
};
const stripRounds = results.filter((r) => r.phase === stripPhaseName(first));
const clipsShare = (key) => share(barePhase, emptyPhase, key);
const birdsShare = (key) => Object.fromEntries(APPS.map(([l]) => [l, share(shownPhase(l), offPhase(l), key)]));
// Null when the clips' share is not above nothing: PSS counts libraries' pages shared with every
// other program's processes, and can come out lower with the clips than without.
const birdsOverClips = (key) => Object.fromEntries(APPS.map(([l]) => [l, clipsShare(key) > 0 ? ratio(share(shownPhase(l), offPhase(l), key), clipsShare(key)) : null]));
console.log(JSON.stringify({
  summary: true, seconds: SECONDS, rounds: ROUNDS,
  cpuPercentOfOneCore: table("cpuPercentOfOneCore"),
  rendererPssMb: table("rendererPssMb"),
  rendererOwnMb: table("rendererOwnMb"),
  // What the birds add to the popover's renderer (shown less shown with the world off), what the
  // clips add to the bare window's (the clips less the empty page), and the one over the other.
  birdsRendererOwnMb: birdsShare("rendererOwnMb"), clipsRendererOwnMb: clipsShare("rendererOwnMb"),
  birdsOverClipsRendererOwn: birdsOverClips("rendererOwnMb"),
  // The same from the median of each phase's readings.
  rendererOwnMedianMb: table("rendererOwnMedianMb"),
  birdsRendererOwnMedianMb: birdsShare("rendererOwnMedianMb"), clipsRendererOwnMedianMb: clipsShare("rendererOwnMedianMb"),
  birdsOverClipsRendererOwnMedian: birdsOverClips("rendererOwnMedianMb"),
  rendererOwnMedianOverBare: Object.fromEntries(APPS.map(([l]) => [l, ratio(of(shownPhase(l), "rendererOwnMedianMb"), of(barePhase, "rendererOwnMedianMb"))])),
  birdsRendererPssMb: birdsShare("rendererPssMb"), clipsRendererPssMb: clipsShare("rendererPssMb"),
  birdsOverClipsRendererPss: birdsOverClips("rendererPssMb"),
  birdsCpuPercentOfOneCore: birdsShare("cpuPercentOfOneCore"), clipsCpuPercentOfOneCore: clipsShare("cpuPercentOfOneCore"),
  birdsOverClipsCpu: birdsOverClips("cpuPercentOfOneCore"),
  rendererOwnOverBare: Object.fromEntries(APPS.map(([l]) => [l, ratio(of(shownPhase(l), "rendererOwnMb"), of(barePhase, "rendererOwnMb"))])),
  cpuOverBare: Object.fromEntries(APPS.map(([l]) => [l, ratio(of(shownPhase(l), "cpuPercentOfOneCore"), of(barePhase, "cpuPercentOfOneCore"))])),
  rendererPssOverBare: Object.fromEntries(APPS.map(([l]) => [l, ratio(of(shownPhase(l), "rendererPssMb"), of(barePhase, "rendererPssMb"))])),
  cpuOverOthers: Object.fromEntries(APPS.slice(1).map(([l]) => [l, ratio(of(shownPhase(first), "cpuPercentOfOneCore"), of(shownPhase(l), "cpuPercentOfOneCore"))])),
  // The first app's strip stacked with its birds (the popover hidden), then hidden: its own
  // renderer's share of the CPU and memory, and whether each round's room stopped with no decoder.
  strip: first ? {
    [first]: {
      stripRendererCpuPercentOfOneCore: of(stripPhaseName(first), "stripRendererCpuPercentOfOneCore"),
      rendererOwnShownMb: of(stripPhaseName(first), "rendererOwnShownMb"), rendererPssShownMb: of(stripPhaseName(first), "rendererPssShownMb"),
      rendererOwnEachSecondAfterHidingMb: eachOf(stripPhaseName(first), "rendererOwnEachSecondAfterHidingMb"),
      rendererPssEachSecondAfterHidingMb: eachOf(stripPhaseName(first), "rendererPssEachSecondAfterHidingMb"),
      decodersShown: stripRounds.map((r) => r.decoders), decodersAway: stripRounds.map((r) => r.away.decoders),
      stoppedWithNoDecoderAfterSeconds: stripRounds.map((r) => r.stoppedWithNoDecoderAfterSeconds),
    },
  } : {},
}));
