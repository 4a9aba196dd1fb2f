// The strip page and the popover's bird world in the real app: the strip draws its gauges,
// follows the popover's theme, sends a drag reorder that the popover stores across a restart,
// shows its own bird room when stacked, lets clicks through its band outside the birds, and its
// birds follow the popover's moods; the popover shows the birds' stage above the cards.
// Screenshots are kept.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, test } from "node:test";
import { fileURLToPath } from "node:url";

import { App, dataDir, findWindows, invoke, loadPlaywright, run, waitFor, windowGeometry as geometry, windowUnderPointer } from "./app.mjs";

const skip = loadPlaywright() ? false : "playwright-core is not installed";
const artefacts = process.env.AVIARY_ARTEFACTS ?? path.join(process.env.AVIARY_SESSION, "..");

const item = (id, name, level) => ({
  id, title: `${name} ${level}%`, level, pace: 0.3, tip: null, lead: null, used: false, grey: false, name, tail: "left",
  gauges: [{ letter: "S", level, pace: 0.3, mark: 40, text: `${level}%`, reset: "2h" }, { letter: "W", level: 80, pace: 0.1, mark: 60, text: "80%", reset: "Mon" }],
});
const ITEMS = [item("alpha", "Alpha", 35), item("bravo", "Bravo", 70)];

let app = null;
after(async () => app?.stop());

async function openStrip(page) {
  assert.equal(await invoke(page, "strip_set", { on: true }), null);
  const strip = await app.page("strip.html");
  if (!strip.seen) {
    strip.seen = [];
    strip.on("console", (m) => strip.seen.push(`${m.type()}: ${m.text()}`));
  }
  // The popover may send its own items after its first snapshot, at any time: send ours until
  // they show, and keep the groups drawn at that moment.
  strip.drawn = await waitFor("the strip's gauges", async () => {
    await invoke(page, "set_strip_items", { items: ITEMS });
    return strip.evaluate(() => {
      const groups = [...document.querySelectorAll("#items .it[data-id]")];
      const rings = groups.reduce((n, g) => n + g.querySelectorAll("svg.ring").length, 0);
      return rings === 4 ? groups.map((g) => g.querySelector(".nm")?.textContent) : null;
    });
  }, 60000, 250);
  return strip;
}

test("the strip draws its gauges and follows a theme flip made from it", { skip, timeout: 180000 }, async () => {
  rmSync(dataDir(), { recursive: true, force: true });
  mkdirSync(dataDir(), { recursive: true });
  writeFileSync(path.join(dataDir(), "settings.json"), JSON.stringify({ welcomed: true, theme: "light" }));
  writeFileSync(path.join(dataDir(), "autostart-set"), "1");
  app = await App.start();
  const page = await app.popover();
  const strip = await openStrip(page);
  assert.deepEqual(strip.drawn, ["Alpha", "Bravo"]);
  await strip.screenshot({ path: path.join(artefacts, "strip-world-day.png") });

  // A click as the page gets it (this web view's Chromium predates the driver's visibility probe).
  await strip.evaluate(() => document.querySelector("[data-theme-flip]").click());
  await waitFor("the popover dark", async () => (await page.evaluate(() => document.documentElement.dataset.theme)) === "dark", 60000);
  await waitFor("the strip dark", async () => (await strip.evaluate(() => document.documentElement.dataset.theme)) === "dark", 60000);
  await waitFor("the night tokens on the strip", async () =>
    /18,\s*23,\s*23/.test(await strip.evaluate(() => document.documentElement.style.getPropertyValue("--sbg"))), 60000);
  await strip.screenshot({ path: path.join(artefacts, "strip-world-night.png") });
});

test("the popover shows the birds' stage above the cards, by day and by night", { skip, timeout: 180000 }, async () => {
  const page = await app.popover();
  await app.clickTray().catch(() => undefined);
  await waitFor("the world stage", async () =>
    page.evaluate(() => {
      const w = document.getElementById("world");
      const img = w?.querySelector("img.w-backdrop");
      return !!w && !w.hidden && w.getBoundingClientRect().height > 50 && !!img && img.complete && img.naturalWidth > 0;
    }), 60000, 250);
  const box = await page.evaluate(() => {
    const r = document.getElementById("world").getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height };
  });
  assert.ok(box.width / box.height > 1.6 && box.width / box.height < 1.95, `stage ${JSON.stringify(box)}`);
  const tone = async () => (/171c1c/.test(await page.evaluate(() => document.documentElement.style.getPropertyValue("--bg"))) ? "night" : "day");
  const first = await tone();
  await page.screenshot({ path: path.join(artefacts, `popover-world-${first}.png`) });
  await page.evaluate(() => window.aviaryBridge.emit("theme-flip"));
  await waitFor("the other backdrop tone", async () => (await tone()) !== first, 60000);
  await page.screenshot({ path: path.join(artefacts, `popover-world-${await tone()}.png`) });
});

test("a drag reorder on the strip is stored by the popover and survives a restart", { skip, timeout: 180000 }, async () => {
  let strip = await openStrip(await app.popover());
  // Boxes read in the page: this web view's Chromium predates the driver's own probe.
  const [from, last] = await strip.evaluate(() =>
    [document.querySelector("#items .nm"), [...document.querySelectorAll("#items .it[data-id]")].at(-1)].map((e) => {
      const r = e.getBoundingClientRect();
      return { x: r.left, y: r.top, width: r.width, height: r.height };
    }));
  await strip.mouse.move(from.x + 4, from.y + 4);
  await strip.mouse.down();
  await strip.mouse.move(last.x + last.width + 8, from.y + 4, { steps: 5 });
  await strip.mouse.up();
  const stored = () => {
    try {
      return JSON.parse(readFileSync(path.join(dataDir(), "settings.json"), "utf8")).stripOrder ?? null;
    } catch {
      return null;
    }
  };
  await waitFor("the order stored", async () => JSON.stringify(stored()) === JSON.stringify(["bravo", "alpha"]), 60000);
  await app.stop();
  app = await App.start();
  const page = await app.popover();
  await waitFor("the popover's settings read", async () =>
    JSON.stringify(await page.evaluate(() => window.aviaryBridge.invoke("settings_read").then((s) => (typeof s === "string" ? JSON.parse(s) : s).stripOrder))) ===
      JSON.stringify(["bravo", "alpha"]), 60000);
  strip = await openStrip(page);
  assert.deepEqual(strip.drawn, ["Alpha", "Bravo"]);
});

const stripWindow = async () => waitFor("the strip window", async () => (await findWindows("^Limits meter$", true))[0] ?? null);
const band = (strip) => strip.evaluate(async () => {
  const s = window.aviaryStrip;
  const birds = await s.birds();
  return { mode: s.mode(), room: s.roomShown(), active: s.roomActive(), running: birds?.running === true, rects: s.hitRects().filter(Boolean).length };
});

// An ordinary X window below every other, as another program's would be: the whole screen, so
// that the strip stays over it wherever the page moves it. It notes its presses.
async function windowBelow() {
  const script = path.join(path.dirname(fileURLToPath(import.meta.url)), "clickwin.py");
  const child = spawn("python3", [script, "0", "0", "1920", "1080"], { stdio: ["ignore", "pipe", "inherit"] });
  const below = { child, id: null, presses: [] };
  let rest = "";
  child.stdout.on("data", (d) => {
    const lines = (rest + d).split("\n");
    rest = lines.pop();
    for (const line of lines) {
      const [word, ...args] = line.split(" ");
      if (word === "window") below.id = args[0];
      if (word === "press") below.presses.push(args.map(Number));
    }
  });
  await waitFor("the window below the strip", async () => {
    if (child.exitCode !== null) throw new Error(`clickwin.py left with ${child.exitCode}`);
    return below.id !== null;
  });
  return below;
}

// Each bird's hit rectangle against its drawn picture: opaque pixels inside, none just left of it.
const rectsOnBirds = (strip) => strip.evaluate(() => {
  const rects = window.aviaryStrip.hitRects();
  const canvases = [...document.querySelectorAll("#swroom-cats canvas.room-cat")];
  return rects.map((r, i) => {
    const c = canvases[i];
    if (!r || !c) return null;
    const ctx = c.getContext("2d");
    const box = c.getBoundingClientRect();
    const dpr = c.width / box.width;
    const alpha = (x, y) => ctx.getImageData(Math.floor((x - box.left) * dpr), Math.floor((y - box.top) * dpr), 1, 1).data[3];
    let inside = 0;
    for (let y = r.y; y < r.y + r.h; y += 2) for (let x = r.x; x < r.x + r.w; x += 2) if (alpha(x, y) > 0) inside++;
    return { inside, outside: alpha(r.x - 8, r.y + r.h / 2), rect: r };
  });
});
const assertRectsOnBirds = (checks) => {
  assert.equal(checks.length, 2);
  for (const c of checks) {
    assert.ok(c && c.inside > 10, `the bird is drawn inside its rectangle (${JSON.stringify(c)})`);
    assert.equal(c.outside, 0, `nothing of the bird is drawn left of its rectangle (${JSON.stringify(c)})`);
  }
  assert.ok(checks[0].rect.x < checks[1].rect.x, "isane sits left of emane");
};

test("stacked, the strip shows its own bird room above the meter, as wide as it", { skip, timeout: 180000 }, async () => {
  const page = await app.popover();
  const strip = await openStrip(page);
  assert.equal(await invoke(page, "strip_layout", { vertical: true }), null);
  await waitFor("the room band with both birds", async () => {
    const b = await band(strip);
    const img = await strip.evaluate(() => {
      const i = document.querySelector("#strip-world.room #swroom .w-stage img.w-backdrop");
      return !!i && i.complete && i.naturalWidth > 0;
    });
    return b.mode === "room" && b.room && b.active && b.running && b.rects === 2 && img ? b : null;
  }, 60000, 250).catch(async (e) => {
    throw new Error(`${e.message}\n--- the band ---\n${JSON.stringify(await band(strip))}\n--- the strip said ---\n${strip.seen.join("\n")}\n--- app ---\n${app.log.join("").slice(-3000)}`);
  });
  const box = await strip.evaluate(() => {
    const size = (sel) => {
      const r = document.querySelector(sel).getBoundingClientRect();
      return { top: r.top, width: r.width, height: r.height };
    };
    return { room: size("#swroom"), meter: size("#strip"), canvases: document.querySelectorAll("#swroom-cats canvas").length };
  });
  assert.ok(box.meter.width >= 280 && Math.abs(box.room.width - box.meter.width) < 1, JSON.stringify(box));
  assert.equal(box.room.height, Math.round(box.room.width / (380 / 214)));
  assert.ok(box.canvases >= 2, "the birds are drawn in the room's own layer");
  // The window holds the room and the meter.
  const id = await stripWindow();
  await waitFor("the strip window sized for its room", async () => (await geometry(id)).h >= box.room.height + box.meter.height, 60000);
  await strip.screenshot({ path: path.join(artefacts, "strip-world-room.png") });
  await waitFor("the birds' rectangles on their pictures", async () => {
    assertRectsOnBirds(await rectsOnBirds(strip));
    return true;
  }, 60000, 250);
  // A stage chosen on the popover shows in the strip's room too.
  await page.evaluate(() => localStorage.setItem("world.stage", "talveaed"));
  try {
    await waitFor("the winter garden in the strip's room, with both birds", async () => (await band(strip)).rects === 2 && strip.evaluate(() => {
      const img = document.querySelector("#swroom img.w-backdrop");
      return /talveaed\/backdrop\.webp$/.test(img?.src ?? "") && img.complete && img.naturalWidth > 0 && !!document.querySelector("#swroom .w-scene-front .w-sl-perch-front");
    }), 60000, 250);
    await strip.screenshot({ path: path.join(artefacts, "strip-world-room-winter.png") });
    // Laid out again on the other stage, the rectangles follow the birds to their new places.
    await waitFor("the birds' rectangles on their pictures in the winter garden", async () => {
      assertRectsOnBirds(await rectsOnBirds(strip));
      return true;
    }, 60000, 250);
  } finally {
    await page.evaluate(() => localStorage.removeItem("world.stage"));
  }
  // Hidden by the settings' switch, the room stops and gives back every decoder.
  assert.equal(await invoke(page, "strip_set", { on: false }), null);
  let stats = null;
  await waitFor("the strip's room stopped with no decoder", async () => {
    stats = await strip.evaluate(async () => (await window.aviaryStrip.birds())?.stats);
    return stats && stats.running === false && stats.cats.length === 2 && stats.cats.every((c) => c.decoders === 0);
  }, 60000, 250).catch((e) => {
    throw new Error(`${e.message}: running ${stats?.running}, decoders ${JSON.stringify(stats?.cats?.map((c) => c.decoders))}`);
  });
  assert.equal(await invoke(page, "strip_set", { on: true }), null);
  assert.equal(await invoke(page, "strip_layout", { vertical: false }), null);
  await waitFor("the edge band in a row", async () => {
    const b = await band(strip);
    return b.mode === "edge" && !b.room && !b.active;
  }, 60000, 250);
});

test("clicks pass through the strip outside its items and birds", { skip, timeout: 180000 }, async () => {
  const page = await app.popover();
  const strip = await openStrip(page);
  await waitFor("the birds at the strip's edge", async () => {
    const b = await band(strip);
    return b.mode === "edge" && b.running && b.rects === 2;
  }, 60000, 250);
  await strip.screenshot({ path: path.join(artefacts, "strip-world-edge.png") });
  const id = await stripWindow();
  const below = await windowBelow();
  try {
    await strip.evaluate(() => {
      window.downs = [];
      window.addEventListener("mousedown", (e) => window.downs.push([e.clientX, e.clientY]), true);
    });
    // The page may size and move the strip meanwhile: each look goes where it is now.
    const pointAt = async (x, y) => {
      const g = await geometry(id);
      await run("xdotool", ["mousemove", String(g.x + Math.round(x)), String(g.y + Math.round(y))]);
    };
    // A point of the band well away from both birds.
    const empty = async () => strip.evaluate(() => {
      const rects = window.aviaryStrip.hitRects().filter(Boolean);
      const bandH = parseFloat(getComputedStyle(document.getElementById("strip-world")).height);
      const y = 12;
      for (let x = 12; x < innerWidth - 12; x += 8) {
        if (y < bandH && rects.every((r) => x < r.x - 16 || x > r.x + r.w + 16 || y < r.y - 16 || y > r.y + r.h + 16)) return { x, y };
      }
      return null;
    });
    await waitFor("a click through the empty band reaching the window below", async () => {
      if (below.presses.length > 0) return true;
      const at = await empty();
      if (!at) return false;
      await pointAt(at.x, at.y);
      if ((await windowUnderPointer()) === below.id) await run("xdotool", ["click", "1"]);
      return false;
    }, 60000, 250);

    // On an item the strip takes the click itself, and nothing reaches the window below.
    const pressed = below.presses.length;
    const downs = await strip.evaluate(() => window.downs.length);
    await waitFor("a click on an item taken by the strip", async () => {
      if ((await strip.evaluate(() => window.downs.length)) > downs) return true;
      const at = await strip.evaluate(() => {
        // Any group: the popover may have sent its own items by now.
        const r = document.querySelector("#items .it:not(.lead)").getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
      });
      await pointAt(at.x, at.y);
      if ((await windowUnderPointer()) === id) await run("xdotool", ["click", "1"]);
      return false;
    }, 60000, 250);
    assert.equal(below.presses.length, pressed, "the click on the item stayed with the strip");
  } finally {
    below.child.kill("SIGTERM");
  }
});

test("moods reach the strip's birds", { skip, timeout: 180000 }, async () => {
  const page = await app.popover();
  const strip = await openStrip(page);
  await waitFor("the strip's birds", async () => (await band(strip)).running, 60000, 250);
  // The demo readings give both birds a reading, so the popover's moods name a band for each.
  assert.equal(await invoke(page, "demo_set", { on: true }), null);
  try {
    const bands = ["ready", "normal", "low", "critical", "empty"];
    const moods = await waitFor("the popover's moods on the strip", async () => {
      const m = await strip.evaluate(() => window.aviaryStrip.moods());
      return bands.includes(m.a) && bands.includes(m.b) && bands.includes(m.w) ? m : null;
    }, 60000, 250);
    assert.ok(moods);
    // Critical moods as the popover sends them: the strip's bridge turns both birds critical.
    await page.evaluate(() => window.aviaryBridge.emit("world-moods", { a: "critical", b: "critical", w: "critical" }));
    await waitFor("both strip birds critical", async () => {
      const state = await strip.evaluate(() => window.aviaryStrip.birds());
      const told = (cat) => state?.events?.some((e) => e.t === "mood" && e.cat === cat && e.mood === "critical");
      return ["isane", "emane"].every(told);
    }, 60000, 250);
  } finally {
    await invoke(page, "demo_set", { on: false });
  }
});
