// The popover's own bird world and what its page's renderer holds: the birds play while the
// popover shows, and once it hides the renderer gives their decoders and pictures back within
// 10 s. Read from outside the page, without Playwright, whose own work in the renderer would
// count.
import assert from "node:assert/strict";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { after, test } from "node:test";

import { App, dataDir, waitFor } from "./app.mjs";
import { RawCdp } from "./cdp.mjs";
import { renderers } from "./procs.mjs";

const SHOWN_MS = 30000;
const GIVEN_BACK_MS = 10000;
// Over what the renderer held before the popover first showed, what may stay after it hides: the
// page's own cards and the stage's pictures, drawn once, and the 30 MB by which the PSS of shared
// library pages moves as other programs' web processes come and go. The birds' decoders and
// pictures held over 500 MB.
const KEPT_MB = 60;
// What the birds may add while they play: two decoders each and their pictures. Drawing the
// videos themselves held hundreds of megabytes.
const PLAYING_MB = 120;
// The same for the renderer's own memory, which other programs' web processes do not move as
// they move its PSS: the birds add 20 to 30 MB while they play, and once hidden 6 to 12 MB of it
// stays. Decoders' frames that the allocator kept after they were freed held 19 MB.
const OWN_PLAYING_MB = 45;
const OWN_KEPT_MB = 16;

let app = null;
let page = null;
after(async () => {
  page?.close();
  await app?.stop();
});

const mb = (kb) => Math.round(kb / 102.4) / 10;
// The popover page's renderer: the largest one, as the strip's window is not open.
const renderer = () => renderers(app.pid).sort((a, b) => b.pssKb - a.pssKb)[0] ?? null;
const rendererPss = () => renderer()?.pssKb ?? null;
const rendererOwn = () => renderer()?.ownKb ?? null;
const room = () => page.evaluate(`(async () => {
  const r = globalThis.aviaryWorldRoom;
  if (!r) return null;
  const s = await r.state();
  return { visibility: document.visibilityState, running: !!s.stats?.running, pictures: s.stats?.window.pictures ?? 0, decoders: s.stats?.cats.map((c) => c.decoders) ?? [] };
})()`, { awaitPromise: true });

test("the birds' memory is given back within 10 s of the popover hiding", { timeout: 240000 }, async () => {
  rmSync(dataDir(), { recursive: true, force: true });
  mkdirSync(dataDir(), { recursive: true });
  writeFileSync(path.join(dataDir(), "settings.json"), JSON.stringify({ welcomed: true }));
  writeFileSync(path.join(dataDir(), "autostart-set"), "1");
  app = await App.start({ attach: false });
  page = await waitFor("the popover page", () => RawCdp.attach(app.endpoint, "aviary://app/index.html").catch(() => null), 60000, 200);
  await waitFor("the page loaded, its room not playing", async () => {
    const r = await page.evaluate("document.readyState === 'complete' && !!globalThis.aviaryWorldRoom");
    return r && !(await app.isShown());
  }, 60000, 200);
  const before = await waitFor("the renderer", async () => rendererPss(), 60000, 200);
  const ownBefore = rendererOwn();

  await app.clickTray();
  await app.waitShown(true, 60000);
  const first = await waitFor("both birds playing", async () => {
    const r = await room();
    return r?.running && r.pictures > 0 && r.decoders.length === 2 ? r : null;
  }, 60000, 200);
  // Shown for a while: the hand-overs come and go, the decoders with them.
  const shown = [];
  const ownShown = [];
  const decoders = [];
  const end = Date.now() + SHOWN_MS;
  while (Date.now() < end) {
    await sleep(2000);
    shown.push(rendererPss());
    ownShown.push(rendererOwn());
    decoders.push((await room()).decoders);
  }
  const playing = await room();
  assert.ok(playing.running && playing.pictures > first.pictures, `the birds went on playing (${JSON.stringify(playing)})`);
  assert.ok(playing.decoders.every((n) => n >= 1 && n <= 3), `each bird holds only the decoders of what plays and what is queued (${playing.decoders})`);
  // The decoder that takes over opens only shortly before its junction: most of the time a bird
  // holds the one that plays.
  for (const bird of [0, 1]) {
    assert.ok(decoders.some((d) => d[bird] === 1), `bird ${bird} held a single decoder at some reading (${decoders.map((d) => d.join("+")).join(" ")})`);
  }
  assert.ok(Math.max(...shown) <= before + PLAYING_MB * 1024, `the renderer held ${mb(Math.max(...shown))} MB while the birds played, ${mb(before)} MB before`);
  assert.ok(Math.max(...ownShown) <= ownBefore + OWN_PLAYING_MB * 1024, `the renderer's own memory was ${mb(Math.max(...ownShown))} MB while the birds played, ${mb(ownBefore)} MB before`);

  await app.clickTray();
  await app.waitShown(false, 60000);
  const hiddenAt = Date.now();
  const bound = before + KEPT_MB * 1024;
  const ownBound = ownBefore + OWN_KEPT_MB * 1024;
  const figures = [];
  const ownFigures = [];
  let stopped = null;
  while (Date.now() - hiddenAt < GIVEN_BACK_MS) {
    await sleep(500);
    figures.push(rendererPss());
    ownFigures.push(rendererOwn());
    stopped ??= (await room())?.running === false ? Date.now() - hiddenAt : null;
    if (stopped !== null && figures.at(-1) <= bound && ownFigures.at(-1) <= ownBound) break;
  }
  const report = `before ${mb(before)} MB (own ${mb(ownBefore)}), shared memory at the end ${mb(renderer()?.shmemKb ?? 0)} MB, shown ${shown.map(mb).join(" ")} MB (own ${ownShown.map(mb).join(" ")}), each half second after hiding ${figures.map(mb).join(" ")} MB (own ${ownFigures.map(mb).join(" ")})`;
  console.log(report);
  assert.notEqual(stopped, null, `the room stopped once the popover hid (${report})`);
  assert.deepEqual((await room()).decoders, [0, 0], "no decoder is kept while hidden");
  assert.ok(figures.at(-1) <= bound, `the renderer gave the birds' memory back within 10 s, to ${mb(bound)} MB or less: ${report}`);
  assert.ok(ownFigures.at(-1) <= ownBound, `the renderer gave its own memory back within 10 s, to ${mb(ownBound)} MB or less: ${report}`);
});
