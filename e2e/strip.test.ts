// The strip page in Chromium under the shell's style policy.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { TABLES } from "../ui/strings";
import { calls, clearCalls, openStrip, pageSuite, type Call } from "./page";

const gauge = (letter: string, level: number, reset: string | null = "2h") => ({ letter, level, pace: 0.2, mark: 40, text: `${level}%`, reset });
const item = (id: string, name: string, tail: string | null = null) => ({
  id, title: `${name} 50%`, level: 50, pace: 0.2, tip: `${name} tip`, name, tail, gauges: [gauge("S", 50), gauge("W", 70, "Mon")],
});
const ITEMS = [item("cx", "Codex"), item("cc", "Claude", "left")];

const ARTEFACTS = join(import.meta.dirname, "..", "build", "page-tests");
const suite = pageSuite();
let browser: Browser;
let url: string;
beforeAll(async () => {
  browser = suite.browser();
  url = suite.url();
  await mkdir(ARTEFACTS, { recursive: true });
});

const emitTo = (page: Page, name: string, payload: unknown) =>
  page.evaluate(([n, p]) => (window as unknown as { __emit: (n: string, p: unknown) => void }).__emit(n as string, p), [name, payload]);
const lastCall = async (page: Page, name: string): Promise<Call | undefined> => (await calls(page)).filter((c) => c.name === name).at(-1);
// The conditions travel as data: a predicate given as text is evaluated again on each poll, and
// the page's policy refuses that evaluation once the first check has failed.
type Cond = [field: string, op: "===" | "!==" | ">" | ">=", value: number | null];
const waitCall = (page: Page, name: string, ...conds: Cond[]) =>
  page.waitForFunction(
    ([n, cs]) =>
      (window as unknown as { __calls: Call[] }).__calls.some(
        (c) =>
          c.name === n &&
          (cs as Cond[]).every(([f, op, v]) => {
            const x = c.args[f] as number | null;
            if (op === "===") return x === v;
            if (op === "!==") return x !== v;
            if (x === null || v === null) return false;
            return op === ">" ? x > v : x >= v;
          }),
      ),
    [name, conds] as const,
  );

describe("the strip page", () => {
  let page: Page;
  afterAll(async () => page?.close());

  it("draws its groups with rings under the policy, with no refused style", async () => {
    page = await openStrip(browser, url, { strip_items: ITEMS, settings_read: JSON.stringify({ theme: "dark", lang: "en" }), strip_layout_get: false });
    await page.waitForFunction(() => document.querySelectorAll("#items .it[data-id]").length === 2);
    expect(await page.locator("#items .it[data-id] svg.ring").count()).toBe(4);
    expect(await page.locator("#items .nm").allTextContents()).toEqual(["Codex", "Claude"]);
    expect(await page.getAttribute("html", "data-theme")).toBe("dark");
    // The CSSOM path works under the policy: the band's height variable is set, not refused.
    await waitCall(page, "strip_resize", ["width", ">", 100]);
    expect(await page.evaluate(() => (window as unknown as { __violations: string[] }).__violations)).toEqual([]);
    const resize = await lastCall(page, "strip_resize");
    expect(resize!.args.height).toBeNull();
    expect((page as unknown as { errors: string[] }).errors).toEqual([]);
    // The policy is in force: a style attribute in markup is refused.
    await page.evaluate(() => document.body.insertAdjacentHTML("beforeend", '<i id="probe" style="color:red"></i>'));
    await page.waitForFunction(() => (window as unknown as { __violations: string[] }).__violations.length > 0);
    await page.evaluate(() => document.getElementById("probe")!.remove());
    await page.screenshot({ path: join(ARTEFACTS, "strip-row.png") }).catch(() => undefined);
  });

  it("hears theme, lang and layout events and sends the buttons' events", async () => {
    await emitTo(page, "theme", "light");
    expect(await page.getAttribute("html", "data-theme")).toBe("light");
    await emitTo(page, "lang", "de");
    expect(await page.getAttribute("[data-layout]", "aria-label")).toBe("Modelle untereinander stapeln");
    await clearCalls(page);
    await page.click("[data-theme-flip]");
    await page.click("[data-layout]");
    await page.click("[data-open]");
    const sent = await calls(page);
    expect(sent.filter((c) => c.name === "page_event").map((c) => c.args.name)).toEqual(["theme-flip", "layout-flip"]);
    expect(sent.map((c) => c.name)).toEqual(expect.arrayContaining(["strip_open_panel", "strip_panel_shown"]));
    await clearCalls(page);
    await emitTo(page, "strip-layout", true);
    await page.waitForFunction(() => document.querySelector("#strip")!.classList.contains("vert"));
    // Stacked, the head takes the last tail and the last group gives it up.
    expect(await page.locator("#items .it.lead").textContent()).toBe("Left:");
    expect(await page.locator("#items .tl").count()).toBe(0);
    await waitCall(page, "strip_resize", ["height", ">=", 36], ["shift", "!==", null]);
    await page.screenshot({ path: join(ARTEFACTS, "strip-stacked.png") }).catch(() => undefined);
    await emitTo(page, "strip-layout", false);
    await page.waitForFunction(() => !document.querySelector("#strip")!.classList.contains("vert"));
  });

  it("reorders by dragging a name, and keeps items that arrive meanwhile until the release", async () => {
    await emitTo(page, "lang", "en");
    await clearCalls(page);
    const from = (await page.locator("#items .nm").first().boundingBox())!;
    const to = (await page.locator("#items .it[data-id]").last().boundingBox())!;
    await page.mouse.move(from.x + 5, from.y + 5);
    await page.mouse.down();
    await page.mouse.move(from.x + 7, from.y + 5); // under 4 px: nothing yet
    expect(await page.locator(".dragging").count()).toBe(0);
    await page.mouse.move(to.x + to.width + 10, from.y + 5, { steps: 4 });
    expect(await page.locator(".dragging").count()).toBe(1);
    await emitTo(page, "strip-items", [...ITEMS, item("or", "Router")]);
    expect(await page.locator("#items .it[data-id]").count()).toBe(2);
    await page.mouse.up();
    const reorder = await lastCall(page, "strip_reorder");
    expect(reorder!.args.ids).toEqual(["cc", "cx"]);
    await page.waitForFunction(() => document.querySelectorAll("#items .it[data-id]").length === 3);
  });

  // settings_read answers the file's text, as the native command does.
  const stored = (text: string) => ({ strip_items: ITEMS, strip_layout_get: false, settings_read: text });
  const de = TABLES.de!;
  it.each([
    ["the stored theme, on-top state and language", '{"welcomed":true,"strip":true,"theme":"dark","onTop":false,"lang":"de"}', { theme: "dark", pressed: "false", top: de.onTopOff, layout: de.stripVertical }],
    ["a stored document behind a byte-order mark", '\uFEFF{"theme":"light","lang":"de"}', { theme: "light", pressed: "true", top: de.onTopOn, layout: de.stripVertical }],
    ["the defaults for a text that does not parse", '{"theme":"dark",', { theme: null, pressed: "true", top: "Stays on top", layout: "Stack models vertically" }],
    ["the defaults for values of the wrong kind", '{"theme":"night","onTop":"no","lang":"xx"}', { theme: null, pressed: "true", top: "Stays on top", layout: "Stack models vertically" }],
  ])("shows %s at start", async (_, text, want) => {
    const p = await openStrip(browser, url, stored(text));
    try {
      await p.waitForFunction(() => document.querySelectorAll("#items .it[data-id]").length === 2);
      await p.waitForFunction((label) => document.querySelector("[data-layout]")?.getAttribute("aria-label") === label, want.layout);
      const seen = await p.evaluate(() => {
        const top = document.querySelector("[data-on-top]")!;
        return { theme: document.documentElement.getAttribute("data-theme"), pressed: top.getAttribute("aria-pressed"), top: top.getAttribute("aria-label"), layout: document.querySelector("[data-layout]")!.getAttribute("aria-label") };
      });
      expect(seen).toEqual(want);
    } finally {
      await p.close();
    }
  });

  it("keeps the stacked meter's rows and its open button above the grass along its bottom", async () => {
    const p = await openStrip(browser, url, { strip_items: [...ITEMS, item("jb", "JetBrains AI")], strip_layout_get: true }, undefined, { "world.stripCats": "0" });
    try {
      await p.waitForFunction(() => document.querySelector("#strip")!.classList.contains("vert") && document.querySelectorAll("#items .it[data-id]").length === 3);
      const box = await p.evaluate(() => {
        const bottom = (el: Element) => el.getBoundingClientRect().bottom;
        const meter = document.getElementById("strip")!;
        return {
          // The grass is the background's first layer, drawn along the bottom at its own height.
          grassTop: bottom(meter) - parseFloat(getComputedStyle(meter).backgroundSize.split(",")[0]!.trim().split(" ")[1]!),
          lastRow: Math.max(...[...meter.querySelectorAll("#items .it[data-id] > *")].map(bottom)),
          open: bottom(meter.querySelector("[data-open]")!),
        };
      });
      expect(box.grassTop).toBeGreaterThan(0);
      expect(box.lastRow).toBeLessThanOrEqual(box.grassTop);
      expect(box.open).toBeLessThanOrEqual(box.grassTop);
    } finally {
      await p.close();
    }
  });

  it("stacks a row that cannot fit the screen, even with every reduction", async () => {
    const narrow = await openStrip(browser, url, { strip_items: ITEMS, strip_layout_get: false }, { width: 260, height: 700 });
    try {
      await narrow.waitForFunction(() => document.querySelector("#strip")!.classList.contains("vert"));
      expect(await narrow.locator("#items .it.lead").textContent()).toBe("Left:");
      expect(await narrow.evaluate(() => (window as unknown as { __violations: string[] }).__violations)).toEqual([]);
    } finally {
      await narrow.close();
    }
  });

  it("stacked, shows the room band from the world's pack, as wide as the meter", async () => {
    const stacked = await openStrip(browser, url, { strip_items: ITEMS, strip_layout_get: true }, undefined, {}, true);
    try {
      await stacked.waitForFunction(() => {
        const img = document.querySelector<HTMLImageElement>("#strip-world.room #swroom .w-stage img.w-backdrop");
        return !!img && img.complete && img.naturalWidth > 0;
      });
      const box = await stacked.evaluate(() => {
        const size = (sel: string) => {
          const r = document.querySelector(sel)!.getBoundingClientRect();
          return { top: r.top, width: r.width, height: r.height };
        };
        return { room: size("#swroom"), birds: size("#swroom-cats"), meter: size("#strip"), band: size("#strip-world") };
      });
      expect(box.meter.width).toBeGreaterThanOrEqual(280);
      expect(box.room.width).toBeCloseTo(box.meter.width, 0);
      expect(box.room.height).toBe(Math.round(box.room.width / (380 / 214)));
      expect(box.band.height).toBe(box.room.height);
      expect(box.birds.height).toBe(Math.round(0.55 * box.room.height));
      expect(box.meter.top).toBeCloseTo(box.room.top + box.room.height, 0);
      // The room takes the pointer itself: no click-through band, and the window holds room and meter.
      await waitCall(stacked, "strip_resize", ["height", ">", 200]);
      expect((await lastCall(stacked, "strip_world"))!.args.height).toBe(0);
      expect((await lastCall(stacked, "strip_resize"))!.args.height).toBe(box.room.height + Math.max(36, Math.ceil(box.meter.height) + 2));
      expect(await stacked.evaluate(() => (window as unknown as { __violations: string[] }).__violations)).toEqual([]);
      expect((stacked as unknown as { errors: string[] }).errors).toEqual([]);
      await stacked.screenshot({ path: join(ARTEFACTS, "strip-room.png") }).catch(() => undefined);
      // Back in a row, the room leaves and the edge band takes its place.
      await emitTo(stacked, "strip-layout", false);
      await stacked.waitForFunction(() => !document.getElementById("swroom") && !document.getElementById("strip-world")!.classList.contains("room"));
      await waitCall(stacked, "strip_world", ["height", "===", 169]);
      // The edge band follows the meter in a row, not the width the stack had.
      await stacked.waitForFunction(() => {
        const width = (sel: string) => Math.round(document.querySelector(sel)!.getBoundingClientRect().width);
        return !document.querySelector("#strip")!.classList.contains("vert") && width("#strip-world") === width("#strip") && width("#strip") !== 280;
      });
    } finally {
      await stacked.close();
    }
  });

  // The note over the room takes the pointer: it is among the rectangles the shell is told.
  const noteIsHit = (p: Page) =>
    p.waitForFunction(() => {
      const r = document.querySelector(".room-note")?.getBoundingClientRect();
      const sent = (window as unknown as { __calls: Call[] }).__calls.filter((c) => c.name === "strip_world_hit").at(-1)?.args.rects as number[][] | undefined;
      return !!r && !!sent && sent.some(([x, y, w, h]) => Math.abs(x! - r.left) <= 1 && Math.abs(y! - r.top) <= 1 && Math.abs(w! - r.width) <= 1 && Math.abs(h! - r.height) <= 1);
    });
  const noteShown = (p: Page) => p.evaluate(() => document.querySelector(".room-note")?.getAttribute("data-note") ?? null);

  it.each([
    ["keeps the birds and the answer on Show them", "[data-room-try]", null],
    ["takes the birds and the band away on No, thanks", "[data-room-hide]", "0"],
  ])("offers the room's birds once: %s", async (_, press, stripCats) => {
    const p = await openStrip(browser, url, { strip_items: ITEMS, strip_layout_get: true }, undefined, {}, true);
    try {
      await p.waitForSelector('.room-note[data-note="hint"]');
      await noteIsHit(p);
      await p.click(press);
      expect(await noteShown(p)).toBeNull();
      expect(await p.evaluate(() => [localStorage.getItem("world.roomHint"), localStorage.getItem("world.stripCats")])).toEqual(["1", stripCats]);
      if (stripCats === "0") {
        await p.waitForFunction(() => !document.getElementById("swroom"));
        await waitCall(p, "strip_world", ["height", "===", 0]);
      } else expect(await p.evaluate(() => !!document.getElementById("swroom"))).toBe(true);
    } finally {
      await p.close();
    }
  });

  it("says the room's birds are away when they cannot start, and brings them back on a press", async () => {
    const p = await openStrip(browser, url, { strip_items: ITEMS, strip_layout_get: true }, undefined, { "world.roomHint": "1" }, true);
    try {
      // The room's picture comes, the birds' own files do not.
      await p.route(/\/worlds-room\//, (route) => route.fulfill({ status: 404 }));
      await p.waitForSelector('.room-note[data-note="away"]');
      await noteIsHit(p);
      expect(await p.textContent(".room-note")).toBe("The birds are away for now.Bring the birds back");
      await p.unroute(/\/worlds-room\//);
      await p.click("[data-room-back]");
      expect(await noteShown(p)).toBeNull();
      // The birds start this time: their rectangles reach the shell, and no note comes back.
      await p.waitForFunction(() =>
        ((window as unknown as { __calls: Call[] }).__calls.filter((c) => c.name === "strip_world_hit").at(-1)?.args.rects as number[][] | undefined)?.some((r) => r[2]! > 0),
      );
      expect(await noteShown(p)).toBeNull();
    } finally {
      await p.close();
    }
  });

  it("stacked without the world's pack, falls back to the edge band", async () => {
    // The birds' own files are there, so they start and the band stays; without them it would
    // be 169 px only until their start failed, often for less than a frame.
    const bare = await openStrip(browser, url, { strip_items: ITEMS, strip_layout_get: true }, undefined, {}, { without: /^\/worlds\// });
    try {
      await bare.waitForFunction(() => document.querySelector("#strip")!.classList.contains("vert"));
      // The shell hears of the birds' rectangles once they have started.
      await waitCall(bare, "strip_world_hit");
      await bare.waitForFunction(() => {
        const sent = (window as unknown as { __calls: Call[] }).__calls.filter((c) => c.name === "strip_world");
        return document.body.classList.contains("cats") && sent.at(-1)?.args.height === 169;
      });
      expect(await bare.evaluate(() => [document.getElementById("swroom"), document.querySelector("#strip-world.room")])).toEqual([null, null]);
    } finally {
      await bare.close();
    }
  });

  it("shows no band and sends a world height of 0 with world.stripCats off", async () => {
    const off = await openStrip(browser, url, { strip_items: ITEMS, strip_layout_get: false }, undefined, { "world.stripCats": "0" });
    try {
      await waitCall(off, "strip_world", ["height", "===", 0]);
      await off.waitForFunction(() => document.querySelectorAll("#items .it[data-id]").length === 2);
      expect(await off.evaluate(() => document.body.classList.contains("cats"))).toBe(false);
      expect(await off.evaluate(() => getComputedStyle(document.getElementById("strip-world")!).height)).toBe("0px");
    } finally {
      await off.close();
    }
  });
});
