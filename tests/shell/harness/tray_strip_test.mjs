// Tray gauge icons and the strip window in the real app, under session.sh with a tray host.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, test } from "node:test";

import { App, dataDir, findWindows, invoke, loadPlaywright, run, waitFor, windowGeometry as geometry, windowUnderPointer } from "./app.mjs";

const skip = loadPlaywright() ? false : "playwright-core is not installed";
// Kept after the run: what the strip looked like.
const artefacts = process.env.AVIARY_ARTEFACTS ?? path.join(process.env.AVIARY_SESSION, "..");

// Our small windows embedded in the tray host.
async function trayIcons() {
  let ids = [];
  try {
    ids = (await run("xdotool", ["search", "--onlyvisible", "--class", "brimwick-aviary"]))
      .split("\n").filter(Boolean);
  } catch {
    return 0;
  }
  let n = 0;
  for (const id of ids) {
    const g = await geometry(id);
    if (g.w >= 8 && g.w <= 64 && g.h >= 8 && g.h <= 64) n += 1;
  }
  return n;
}

const item = (title, level, pace) => ({
  title, level, pace, tip: null, lead: null, used: false, grey: false,
  gauges: [{ letter: "W", level, pace, mark: 40, text: `${level}%`, reset: "2d" }],
  id: title.toLowerCase(), left: level, key: "x",
});

let app;
after(async () => app?.stop());

test("tray icons follow the items; the strip shows them and lets clicks through its empty band",
  { skip, timeout: 240000 }, async () => {
    rmSync(dataDir(), { recursive: true, force: true });
    mkdirSync(dataDir(), { recursive: true });
    writeFileSync(path.join(dataDir(), "settings.json"), "{}");
    writeFileSync(path.join(dataDir(), "autostart-set"), "1");
    app = await App.start();
    const page = await app.popover();

    // The page sends its own items after each snapshot, so the test's list is sent until the
    // tray shows it.
    const trayShows = (what, items, count) => waitFor(what, async () => {
      if ((await trayIcons()) === count) return true;
      assert.equal(await invoke(page, "set_tray_items", { items }), null);
      return false;
    }, 60000, 500);
    const five = ["Alpha", "Bravo", "Charlie", "Delta", "Echo"].map((t, i) => item(t, 20 * i, i / 5));
    await trayShows("five tray icons", five, 5);
    await trayShows("three tray icons", five.slice(0, 3), 3);
    await trayShows("only main", [], 1);
    const rejected = await page.evaluate(() => window.aviaryBridge
      .invoke("set_tray_items", { items: [{ level: 5 }] }).then(() => "resolved", (e) => e.message));
    assert.equal(rejected, "invalid args `items` for command `set_tray_items`: missing field `title`");

    assert.equal(await invoke(page, "set_strip_items", { items: five.slice(0, 2) }), null);
    // This test drives the strip's size and hit rectangles itself: the page's bird band stays off.
    await page.evaluate(() => localStorage.setItem("world.stripCats", "0"));
    assert.equal(await invoke(page, "strip_set", { on: true }), null);
    const [strip] = await waitFor("the strip window", async () => {
      try {
        const ids = (await run("xdotool", ["search", "--onlyvisible", "--name", "^Limits meter$"]))
          .split("\n").filter(Boolean);
        return ids.length ? ids : null;
      } catch {
        return null;
      }
    });
    const props = await run("xprop", ["-id", strip, "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE"]);
    assert.match(props, /_NET_WM_WINDOW_TYPE_DOCK/);
    assert.match(props, /_NET_WM_STATE_SKIP_TASKBAR/);
    const stripPage = await app.page("strip.html");
    await waitFor("the strip's items", async () =>
      (await stripPage.evaluate(() => document.body.innerText)).includes("Alpha"));
    // The page draws what "strip-items" brings; an unchanged list brings nothing.
    const three = five.slice(0, 3);
    await invoke(page, "set_strip_items", { items: three });
    await waitFor("the third item drawn", async () =>
      (await stripPage.evaluate(() => document.body.innerText)).includes("Charlie"));
    await stripPage.evaluate(() => {
      window.mutations = 0;
      // The meter's items only: the bird band above them moves on its own.
      new MutationObserver((m) => (window.mutations += m.length))
        .observe(document.getElementById("items"), { subtree: true, childList: true, characterData: true, attributes: true });
    });
    await invoke(page, "set_strip_items", { items: three });
    // An event the native side sent while handling that command reaches the strip page before
    // the answer to a later command of its own; a frame later it would have been drawn.
    await stripPage.evaluate(async () => {
      await window.aviaryBridge.invoke("strip_items");
      await new Promise((resolve) => requestAnimationFrame(() => resolve()));
    });
    assert.equal(await stripPage.evaluate(() => window.mutations), 0);
    await invoke(page, "strip_layout", { vertical: true });
    assert.equal(await invoke(page, "strip_layout_get"), true);
    assert.equal(await invoke(page, "strip_reorder", { ids: ["bravo", "alpha"] }), null);
    await invoke(page, "strip_layout", { vertical: false });
    await invoke(page, "set_strip_items", { items: five.slice(0, 2) });

    const items = await invoke(page, "strip_items");
    assert.deepEqual(items.map((i) => i.title), ["Alpha", "Bravo"]);
    assert.equal("left" in items[0], false);

    // The strip page sizes itself after each drawing; the test's size is sent until it holds.
    let g = await waitFor("the strip resized", async () => {
      const now = await geometry(strip);
      if (now.w === 400 && now.h === 60) return now;
      await invoke(page, "strip_resize", { width: 400, height: 60, shift: null });
      return null;
    }, 60000, 500);
    // Centred near the bottom and kept on the screen. The page's own resizes in between may
    // have moved it up a little within the work area (which ends at the panel, 1048).
    assert.equal(g.x, 960 - 110, `strip at ${JSON.stringify(g)}`);
    assert.ok(g.y + g.h <= 1080 && g.y >= 1080 - 160, `strip at ${JSON.stringify(g)}`);
    // Wider than the screen: the page is told the room and fits itself to it, on the screen.
    await stripPage.evaluate(() => {
      window.roomTold = [];
      window.aviaryBridge.listen("strip-room", (w) => window.roomTold.push(w));
    });
    await invoke(page, "strip_resize", { width: 3000, height: 60, shift: null });
    await waitFor("the strip told its room", async () =>
      (await stripPage.evaluate(() => window.roomTold)).some((w) => w > 0 && w <= 1920));
    await waitFor("the strip back on the screen", async () => {
      const now = await geometry(strip);
      return now.x >= 0 && now.x + now.w <= 1920 && now.w < 1920;
    });
    // The page sizes the strip itself after each drawing, so each size of the test is sent
    // until it holds.
    const holdWidth = (what, width, holds) => waitFor(what, async () => {
      const now = await geometry(strip);
      if (now.w === holds) return now;
      await invoke(page, "strip_resize", { width, height: 60, shift: null });
      return null;
    }, 60000, 500);
    // A width of not-a-number is clamped, never handed on.
    await holdWidth("the narrow strip", -1, 36);
    g = await holdWidth("the strip wide again", 400, 400);

    // A burst of resizes shares one settle timer: no thread per call.
    const threads = () =>
      Number(/Threads:\s+(\d+)/.exec(readFileSync(`/proc/${app.pid}/status`, "utf8"))[1]);
    const burst = () => page.evaluate(() => Promise.all(Array.from({ length: 100 }, (_, i) =>
      window.aviaryBridge.invoke("strip_resize", { width: 400 - (i % 2), height: 60, shift: null }))));
    const before = threads();
    await burst();
    assert.ok(threads() - before < 20, `threads ${before} -> ${threads()}`);
    // The page may size the strip itself after the burst: the burst goes again until its last
    // width holds.
    await waitFor("the settled width", async () => {
      if ((await geometry(strip)).w === 399) return true;
      await burst();
      return false;
    }, 60000, 500);
    await holdWidth("the strip wide", 400, 400);

    await stripPage.evaluate(() => {
      window.clicks = [];
      window.addEventListener("mousedown", (e) => window.clicks.push([e.clientX, e.clientY]));
    });
    // The strip page sends its own band and rectangles after each drawing: ours go again
    // before every look, so that the test's band is the one in force.
    const holdBand = async () => {
      await invoke(page, "strip_world", { height: 30 });
      await invoke(page, "strip_world_hit", { rects: [[0, 0, 50, 20]] });
    };
    await holdBand();

    // The page may also size and move the strip meanwhile: the pointer goes where it is now.
    const pointAt = async (dx, dy) => {
      const now = await geometry(strip);
      await run("xdotool", ["mousemove", String(now.x + dx), String(now.y + dy)]);
    };
    await waitFor("the bird to take the pointer", async () => {
      await holdBand();
      await pointAt(25, 10);
      return (await windowUnderPointer()) === strip;
    });
    await run("xdotool", ["click", "1"]);
    await waitFor("the click on the bird", async () =>
      (await stripPage.evaluate(() => window.clicks.length)) === 1);

    await waitFor("the empty band to let the pointer through", async () => {
      await holdBand();
      await pointAt(200, 10);
      return (await windowUnderPointer()) !== strip;
    });
    await run("xdotool", ["click", "1"]);

    // Below the band the strip takes the pointer again.
    await waitFor("the strip below its band", async () => {
      await holdBand();
      const now = await geometry(strip);
      await pointAt(200, Math.max(31, now.h - 10));
      return (await windowUnderPointer()) === strip;
    });
    // Its click comes after the one in the band: once it is here, that one went elsewhere.
    await run("xdotool", ["click", "1"]);
    await waitFor("the click below the band", async () => (await stripPage.evaluate(() => window.clicks.length)) >= 2);
    const clicks = await stripPage.evaluate(() => window.clicks);
    assert.equal(clicks.length, 2, `the strip got ${JSON.stringify(clicks)}`);
    assert.ok(clicks[1][1] > 30, "the second click is the one below the band");

    // Switching the input on and off kept the window a dock.
    assert.match(await run("xprop", ["-id", strip, "_NET_WM_WINDOW_TYPE"]), /_NET_WM_WINDOW_TYPE_DOCK/);
    await stripPage.screenshot({ path: path.join(artefacts, "strip.png") });
    assert.equal(await invoke(page, "strip_set", { on: false }), null);
    assert.equal(await invoke(page, "strip_set", { on: true }), null);
    await waitFor("the strip shown again", async () => (await findWindows("^Limits meter$", true)).length === 1);
    assert.equal(await invoke(page, "strip_set", { on: false }), null);
    await waitFor("the strip hidden", async () => {
      try {
        await run("xdotool", ["search", "--onlyvisible", "--name", "^Limits meter$"]);
        return false;
      } catch {
        return true;
      }
    });
  });
