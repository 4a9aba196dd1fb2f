// The shell on a desktop of the kind AVIARY_DESKTOP_KIND names: "bare" (no window manager, an
// XEmbed tray), "openbox" (a window manager, an XEmbed tray) or "sni" (a window manager and a
// StatusNotifier host, which gives no icon rectangle). Run through session.sh.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, rmSync, statSync, writeFileSync, existsSync, chownSync } from "node:fs";
import net from "node:net";
import path from "node:path";
import { afterEach, test } from "node:test";

import { dataDir, findWindows, invoke, launchAgain, loadPlaywright, run, startsStoppedAfterEach, waitFor, windowGeometry as geometry, windowUnderPointer as under } from "./app.mjs";
import { RawCdp } from "./cdp.mjs";

const kind = process.env.AVIARY_DESKTOP_KIND ?? "bare";
const sni = kind === "sni";
const managed = kind !== "bare";
const skip = loadPlaywright() ? false : "playwright-core is not installed";
const artefacts = process.env.AVIARY_ARTEFACTS ?? path.join(process.env.AVIARY_SESSION, "..");
// The panel's top: the work area ends there (session_inner.sh).
const workBottom = 1048;

// Every app a test started is stopped when the test ends, passed or not.
const start = startsStoppedAfterEach(afterEach);

function usedHome(settings = {}) {
  rmSync(dataDir(), { recursive: true, force: true });
  mkdirSync(dataDir(), { recursive: true });
  writeFileSync(path.join(dataDir(), "settings.json"), JSON.stringify(settings));
  writeFileSync(path.join(dataDir(), "autostart-set"), "1");
}

async function popoverWindow() {
  const [id] = await waitFor("the popover window", async () => {
    const ids = await findWindows("^Limits$", true);
    return ids.length ? ids : null;
  });
  return id;
}

// Waits until the shown popover sits where `check` wants it, and returns its geometry.
async function popoverPlaced(what, check) {
  const id = await popoverWindow();
  let last;
  try {
    return await waitFor(what, async () => {
      last = await geometry(id);
      return check(last) ? last : null;
    }, 60000);
  } catch (e) {
    throw new Error(`${e.message}; popover at ${JSON.stringify(last)}`);
  }
}

// Our XEmbed icons in the panel, left to right; `count` of them, or any number when null.
async function trayIconWindows(count = null, timeoutMs = 60000) {
  return waitFor(`${count ?? "our"} tray icons`, async () => {
    let ids = [];
    try {
      ids = (await run("xdotool", ["search", "--onlyvisible", "--class", "brimwick-aviary"])).split("\n").filter(Boolean);
    } catch {
      return null;
    }
    const icons = [];
    for (const id of ids) {
      const g = await geometry(id);
      if (g.w >= 8 && g.w <= 64 && g.h >= 8 && g.h <= 64 && g.y >= workBottom) icons.push({ id, ...g });
    }
    icons.sort((a, b) => a.x - b.x);
    return (count === null ? icons.length > 0 : icons.length === count) ? icons : null;
  }, timeoutMs);
}

const click = (x, y) => run("xdotool", ["mousemove", String(x), String(y), "click", "1"]);

// A click through the StatusNotifier host: the pointer where the user clicked, then the host's
// Activate(x, y) to our item.
async function activateItem(x, y, index = 0) {
  const file = path.join(process.env.AVIARY_SESSION, "sni-items.txt");
  const items = await waitFor("our StatusNotifier items", () =>
    existsSync(file) && readFileSync(file, "utf8").split("\n").filter(Boolean).length > index &&
    readFileSync(file, "utf8").split("\n").filter(Boolean));
  const [service, objectPath = "/StatusNotifierItem"] = items[index].split(/(?=\/)/);
  await run("xdotool", ["mousemove", String(x), String(y)]);
  await run("dbus-send", ["--session", "--type=method_call", `--dest=${service}`, objectPath,
    "org.kde.StatusNotifierItem.Activate", `int32:${x}`, `int32:${y}`]);
}

// The user's click on the tray: the icon in the panel, or the StatusNotifier host's point.
// Gives the rectangle the popover is placed against.
async function clickTray() {
  if (sni) {
    await activateItem(1900, 1060);
    return { x: 1900, y: 1060, w: 0, h: 0 };
  }
  const [icon] = await trayIconWindows();
  await click(icon.x + Math.floor(icon.w / 2), icon.y + Math.floor(icon.h / 2));
  return icon;
}

// Centred above the anchor, held 8 px inside the screen's sides, its bottom 8 px above the panel.
const placedAgainst = (anchor) => (p) => {
  const wanted = Math.min(Math.max(anchor.x + anchor.w / 2 - p.w / 2, 8), 1920 - 8 - p.w);
  return Math.abs(p.x - wanted) <= 3 && Math.abs(p.y + p.h - (workBottom - 8)) <= 3;
};

// The child of the root that holds the window: the window itself, or a window manager's frame.
async function topLevel(id) {
  let current = Number(id);
  for (;;) {
    const tree = await run("xwininfo", ["-id", String(current), "-tree"]);
    const root = Number(/Root window id: (0x[0-9a-f]+)/.exec(tree)[1]);
    const parent = Number(/Parent window id: (0x[0-9a-f]+)/.exec(tree)[1]);
    if (parent === root) return String(current);
    current = parent;
  }
}

async function netState(id) {
  return run("xprop", ["-id", id, "_NET_WM_STATE", "_NET_WM_WINDOW_TYPE"]);
}

test("the first run opens the popover by the tray's corner, not at the screen's origin", { skip }, async () => {
  rmSync(dataDir(), { recursive: true, force: true });
  const app = await start();
  await app.popover();
  // Against the icon once the panel has embedded it, else the work area's bottom-right corner.
  const corner = { x: 1919, y: workBottom - 1, w: 1, h: 1 };
  const icons = sni ? [] : await trayIconWindows().catch(() => []);
  await popoverPlaced("the popover by the tray", (p) =>
    placedAgainst(corner)(p) || icons.some((icon) => placedAgainst(icon)(p)));
});

test("a click on the tray opens the popover next to it, with no taskbar entry", { skip }, async () => {
  usedHome();
  const app = await start();
  const page = await app.popover();
  const anchor = await clickTray();
  await app.waitShown(true, 60000);
  await popoverPlaced("the popover above the tray", placedAgainst(anchor));
  const id = await popoverWindow();
  assert.match(await netState(id), /_NET_WM_STATE_SKIP_TASKBAR/);
  await page.screenshot({ path: path.join(artefacts, `desktop-${kind}-popover.png`) });

  // Hidden and shown again: a window manager drops the state of a withdrawn window.
  await invoke(page, "close_panel");
  await app.waitShown(false, 60000);
  await waitFor("the reopen guard to pass", async () => {
    await clickTray();
    return app.isShown();
  }, 60000, 600);
  assert.match(await netState(await popoverWindow()), /_NET_WM_STATE_SKIP_TASKBAR/);
});

test("a click on an extra tray icon opens the popover against that icon", { skip: skip || (sni && "a StatusNotifier tray has no icon rectangles") }, async () => {
  usedHome();
  const app = await start();
  const page = await app.popover();
  const item = (title) => ({
    title, level: 50, pace: 0.5, tip: null, lead: null, used: false, grey: false,
    gauges: [{ letter: "W", level: 50, pace: 0.5, mark: 40, text: "50%", reset: "2d" }],
    id: title.toLowerCase(), left: 50, key: "x",
  });
  // The page sends its own items after each snapshot: ours go again before every click.
  for (const k of [0, 1]) {
    const icon = await waitFor(`the popover shown from icon ${k}`, async () => {
      if (await app.isShown()) {
        await invoke(page, "close_panel");
        await app.waitShown(false, 60000);
      }
      await invoke(page, "set_tray_items", { items: [item("Alpha"), item("Bravo")] });
      // Briefly: a snapshot's own items may replace ours meanwhile, and then they go again.
      const icons = await trayIconWindows(2, 5000).catch(() => null);
      if (!icons) return null;
      await click(icons[k].x + Math.floor(icons[k].w / 2), icons[k].y + Math.floor(icons[k].h / 2));
      return (await waitFor("the popover", () => app.isShown(), 5000).catch(() => false)) && icons[k];
    }, 60000, 600);
    await popoverPlaced(`the popover above icon ${k}`, placedAgainst(icon));
  }
});

test("on top switched off and on keeps the strip's window, its states and its click-through", { skip }, async () => {
  usedHome();
  const app = await start();
  const page = await app.popover();
  await invoke(page, "strip_set", { on: true });
  const [strip] = await waitFor("the strip window", async () => {
    const ids = await findWindows("^Limits meter$", true);
    return ids.length ? ids : null;
  }, 60000);
  // The strip's own page sizes the strip after each drawing and sends its birds' rectangles;
  // blanked, the sizes and rectangles this test sends are the only ones.
  const stripPage = await app.page("strip.html");
  await stripPage.goto("about:blank");
  await invoke(page, "strip_resize", { width: 400, height: 60, shift: null });
  const g = await waitFor("the strip resized", async () => {
    const now = await geometry(strip);
    return now.w === 400 && now.h === 60 ? now : null;
  }, 60000);
  await invoke(page, "strip_world", { height: 30 });
  await invoke(page, "strip_world_hit", { rects: [[0, 0, 50, 20]] });
  // The pointer's top-level window: under a window manager, the frame it put the strip in.
  const frame = await topLevel(strip);
  await run("xdotool", ["mousemove", String(g.x + 200), String(g.y + 10)]);
  await waitFor("the empty band to let the pointer through", async () => (await under()) !== frame, 60000);

  for (const on of [false, true]) {
    await invoke(page, "set_on_top", { on });
    if (managed) {
      await waitFor(`_NET_WM_STATE_ABOVE ${on ? "set" : "cleared"}`, async () =>
        /_NET_WM_STATE_ABOVE/.test(await netState(strip)) === on, 60000);
    }
  }
  // The same X window, still a dock without a taskbar entry.
  assert.deepEqual(await findWindows("^Limits meter$", true), [strip]);
  const states = await netState(strip);
  assert.match(states, /_NET_WM_STATE_SKIP_TASKBAR/);
  assert.match(states, /_NET_WM_WINDOW_TYPE_DOCK/);
  // The pointer never moved: the band still lets it through, without a bird crossed first.
  await waitFor("the band still letting the pointer through", async () => (await under()) !== frame, 5000);
  await run("xdotool", ["mousemove", String(g.x + 25), String(g.y + 10)]);
  await waitFor("the bird to take the pointer", async () => (await under()) === frame, 60000);
});

test("the web view is hidden while the popover is hidden", { skip }, async () => {
  usedHome();
  const app = await start({ attach: false });
  const page = await waitFor("the panel page", () =>
    RawCdp.attach(app.endpoint, "aviary://app/index.html").catch(() => null), 60000, 200);
  try {
    const state = () => page.evaluate("document.visibilityState");
    await waitFor("the hidden page", async () => (await state()) === "hidden", 60000);
    await clickTray();
    await waitFor("the visible page", async () => (await state()) === "visible", 60000);
    await app.waitShown(true, 60000);
    await page.evaluate("window.aviaryBridge ? window.aviaryBridge.invoke('close_panel', {}) : null");
    await waitFor("the page hidden again", async () => (await state()) === "hidden", 60000).catch(async (e) => {
      const log = path.join(process.env.XDG_STATE_HOME, "Brimwick Aviary", "Logs", "poll.log");
      const tail = existsSync(log) ? readFileSync(log, "utf8").split("\n").slice(-15).join("\n") : "";
      throw new Error(`${e.message}; popover shown: ${await app.isShown()}\n--- poll log ---\n${tail}`);
    });
    assert.equal(await app.isShown(), false);
  } finally {
    page.close();
  }
});

test("without XDG_RUNTIME_DIR a socket that someone planted cannot take our launches", { skip }, async () => {
  usedHome();
  const tmp = path.join(process.env.AVIARY_SESSION, "shared-tmp");
  mkdirSync(tmp, { recursive: true });
  // Where a fixed name in the shared temporary folder would be: a listener that answers as a
  // running instance would.
  const planted = path.join(tmp, "brimwick-aviary.sock");
  let connections = 0;
  const trap = net.createServer((s) => {
    connections += 1;
    s.end();
  });
  await new Promise((resolve) => trap.listen(planted, resolve));
  if (process.getuid?.() === 0) chownSync(planted, 65534, 65534);
  try {
    const env = { XDG_RUNTIME_DIR: undefined, TMPDIR: tmp };
    const app = await start({ env });
    await app.popover();
    assert.equal(app.child.exitCode, null, "the app runs");
    const own = path.join(process.env.XDG_CACHE_HOME, "com.fenwold.brimwick.aviary", "run");
    await waitFor("our own socket", () => existsSync(path.join(own, "brimwick-aviary.sock")), 60000);
    assert.equal(statSync(own).mode & 0o777, 0o700);
    // A second launch finds the first one, not the trap.
    assert.equal(await launchAgain(env), 0);
    await app.waitShown(true, 60000);
    assert.equal(connections, 0);
  } finally {
    trap.close();
  }
});
