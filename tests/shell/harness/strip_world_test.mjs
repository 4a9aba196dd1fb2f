// The strip page and the popover's bird world in the real app: the strip draws its gauges,
// follows the popover's theme, sends a drag reorder that the popover stores across a restart,
// and the popover shows the birds' stage above the cards. Screenshots are kept.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, test } from "node:test";

import { App, dataDir, loadPlaywright, waitFor } from "./app.mjs";

const skip = loadPlaywright() ? false : "playwright-core is not installed";
const artefacts = process.env.AVIARY_ARTEFACTS ?? path.join(process.env.AVIARY_SESSION, "..");

const invoke = (page, name, args = {}) => page.evaluate(([n, a]) => window.aviaryBridge.invoke(n, a), [name, args]);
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
  // The popover may send its own items after its first snapshot: send ours until they show.
  await waitFor("the strip's gauges", async () => {
    await invoke(page, "set_strip_items", { items: ITEMS });
    return (await strip.locator("#items .it[data-id] svg.ring").count()) === 4;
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
  assert.deepEqual(await strip.locator("#items .nm").allTextContents(), ["Alpha", "Bravo"]);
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
  assert.equal(await strip.locator("#items .it[data-id]").count(), 2);
});
