// The bird world's embedded clips, sounds and pictures in the real app's web view: they decode,
// the clips keep their alpha, and the two birds on their perch are kept as a picture to look at.
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import path from "node:path";
import { after, test } from "node:test";

import { App, dataDir, loadPlaywright } from "./app.mjs";

const skip = loadPlaywright() ? false : "playwright-core is not installed";
const artefacts = process.env.AVIARY_ARTEFACTS ?? path.join(process.env.AVIARY_SESSION, "..");

const clips = {
  isane: ["elab", "hiirUle", "kuulatab", "nihkubParemale", "nihkubVasakule", "rahul", "sitSleep",
    "sitSleepIn", "sitWake", "sugamine", "tants", "tukub", "valvab"],
  emane: ["elab", "haigutab", "hiirUle", "kuulatab", "loeb", "rahul", "sitSleep", "sitSleepIn",
    "sitWake", "sugamine", "tants", "valvab"],
};

// This web view's fetch API does not reach the app's own scheme; XMLHttpRequest does.
const GET = `(url, type = "json") => new Promise((resolve, reject) => {
  const xhr = new XMLHttpRequest();
  xhr.open("GET", url);
  xhr.responseType = type;
  xhr.onload = () => (xhr.status === 200 ? resolve(xhr.response) : reject(new Error(url + ": " + xhr.status)));
  xhr.onerror = () => reject(new Error(url + ": no answer"));
  xhr.send();
})`;

let app = null;
after(async () => {
  if (app) await app.stop();
});

// A first run, so that the popover is shown (a hidden page draws nothing to look at).
async function popover() {
  if (app) return app.popover();
  rmSync(dataDir(), { recursive: true, force: true });
  app = await App.start();
  await app.waitShown(true, 60000);
  const page = await app.popover();
  await page.evaluate(`window.worldGet = ${GET}`);
  return page;
}

test("every clip decodes with its alpha: clear round the bird, solid on it", { skip }, async () => {
  const page = await popover();
  // Each bird's videos are encoded at the sprite's video pixels per point, the sheet's picture
  // at its own: the decoded size and the probe points follow from the two.
  const sizes = await page.evaluate(async (birds) => {
    const out = {};
    for (const bird of birds) {
      const s = await window.worldGet(`/worlds-room/1-oks/${bird}/sprite.json`);
      const k = (s.videoPxPerPt ?? s.pxPerPt) / s.pxPerPt;
      out[bird] = { w: Math.round(s.width * k), h: Math.round(s.height * k), footRow: Math.round(s.footRow * k), k };
    }
    return out;
  }, Object.keys(clips));
  assert.deepEqual(Object.values(sizes).map((s) => s.k), [0.5, 0.5], "the clips are encoded at half the sheets' pixels");
  const urls = Object.entries(clips).flatMap(([bird, names]) =>
    names.map((n) => ({ src: `/worlds-room/1-oks/${bird}/${n}.webm`, size: sizes[bird] })));
  const results = await page.evaluate((list) => Promise.all(list.map(({ src, size }) => new Promise((resolve) => {
    const video = document.createElement("video");
    video.muted = true;
    video.preload = "auto";
    const done = (outcome) => {
      video.removeAttribute("src");
      video.load();
      resolve({ src, ...outcome });
    };
    const timer = setTimeout(() => done({ error: "no frame within a minute", ready: video.readyState }), 60000);
    video.addEventListener("error", () => { clearTimeout(timer); done({ error: String(video.error?.code) }); });
    video.addEventListener("loadeddata", () => {
      clearTimeout(timer);
      const canvas = document.createElement("canvas");
      canvas.width = video.videoWidth;
      canvas.height = video.videoHeight;
      const ctx = canvas.getContext("2d", { willReadFrequently: true });
      ctx.drawImage(video, 0, 0);
      const alpha = (x, y) => ctx.getImageData(x, y, 1, 1).data[3];
      // The corner is empty; the middle of the body, just above the feet on the mirror column, is not.
      done({ ready: video.readyState, w: video.videoWidth, h: video.videoHeight, want: [size.w, size.h],
        corner: alpha(2, 2), body: alpha(canvas.width / 2, size.footRow - Math.round(60 * size.k)) });
    }, { once: true });
    video.src = src;
  }))), urls);
  for (const r of results) {
    assert.equal(r.error, undefined, `${r.src}: ${r.error}`);
    assert.ok(r.ready >= 2, `${r.src}: readyState ${r.ready}`);
    assert.deepEqual([r.w, r.h], r.want, r.src);
    assert.equal(r.corner, 0, `${r.src}: the corner is not transparent`);
    assert.ok(r.body > 200, `${r.src}: the body is not opaque (${r.body})`);
  }
});

test("every sound decodes through Web Audio, as long as its clip, and heard unless asleep", { skip }, async () => {
  const page = await popover();
  const clips = await page.evaluate(async () => {
    const out = {};
    for (const bird of ["isane", "emane"]) {
      const sprite = await window.worldGet(`/worlds-room/1-oks/${bird}/sprite.json`);
      for (const [name, clip] of Object.entries(sprite.clips)) out[`${bird}/${name}`] = { frames: clip.frames, fps: clip.fps };
    }
    return out;
  });
  assert.equal(Object.keys(clips).length, 25);
  const decoded = await page.evaluate(async (names) => {
    const ctx = new OfflineAudioContext(1, 1, 44100);
    const out = {};
    for (const name of names) {
      try {
        const bytes = await window.worldGet(`/worlds-sounds/${name}.m4a`, "arraybuffer");
        const buffer = await ctx.decodeAudioData(bytes);
        const samples = buffer.getChannelData(0);
        let peak = 0;
        for (let i = 0; i < samples.length; i++) peak = Math.max(peak, Math.abs(samples[i]));
        out[name] = { seconds: buffer.duration, peak };
      } catch (e) {
        out[name] = String(e);
      }
    }
    return out;
  }, Object.keys(clips));
  for (const [name, sound] of Object.entries(decoded)) {
    assert.equal(typeof sound, "object", `${name}: ${sound}`);
    // AAC frames are 1024 samples: the end may round up by one of them.
    const { seconds, peak } = sound;
    const { frames, fps } = clips[name];
    assert.ok(Math.abs(seconds - frames / fps) < 0.05, `${name}: ${seconds} s for ${frames} frames at ${fps} a second`);
    // The dozing birds are quiet; every other clip is heard, softly.
    if (/\/sit(Sleep|SleepIn|Wake)$/.test(name)) assert.ok(peak < 0.001, `${name}: not silent (${peak})`);
    else assert.ok(peak > 0.02 && peak < 0.95, `${name}: peak ${peak}`);
  }
});

test("the birds sit on their perch on both stages (kept as pictures)", { skip }, async () => {
  const page = await popover();
  const stages = await page.evaluate(async () => {
    const manifest = await window.worldGet("/worlds/velutarn-maailm/manifest.json");
    return manifest.stages.map((s) => s.id);
  });
  assert.deepEqual(stages, ["loodus", "talveaed"]);
  for (const stage of stages) {
    const ok = await page.evaluate(async (id) => {
      const base = "/worlds/velutarn-maailm/";
      const manifest = await window.worldGet(base + "manifest.json");
      const world = await window.worldGet("/worlds-room/world.json");
      const stage = manifest.stages.find((s) => s.id === id);
      const perch = { loodus: 0.55, talveaed: 0.5592 }[id];
      const { width: w, height: h } = manifest.stage;
      const box = document.createElement("div");
      box.id = "world-preview";
      box.style.cssText = `position:fixed;left:0;top:0;width:${w}px;height:${h}px;z-index:99999;overflow:hidden`;
      const place = (el, [x, y, bw, bh]) => {
        el.style.cssText = `position:absolute;left:${x * w}px;top:${y * h}px;width:${bw * w}px;height:${bh * h}px`;
        box.appendChild(el);
      };
      const picture = (file) => new Promise((resolve, reject) => {
        const img = new Image();
        img.onload = () => resolve(img);
        img.onerror = () => reject(new Error(file));
        img.src = base + file;
      });
      place(await picture(stage.backdrop), [0, 0, 1, 1]);
      for (const layer of stage.layers ?? []) if (!layer.front) place(await picture(layer.lit ?? layer.file), layer.box);
      for (const bird of world.actors.order) {
        const sprite = await window.worldGet(`/worlds-room/1-oks/${bird}/sprite.json`);
        const sheet = await window.worldGet(`/worlds-room/sheets/${bird}.json`);
        const rest = sheet.tables.elab[sprite.clips.elab.restFrames[0]];
        const k = (world.stage.sizeShare * w) / ((sprite.footRow - rest[4]) / sprite.pxPerPt) / sprite.pxPerPt;
        const video = document.createElement("video");
        video.muted = true;
        video.loop = true;
        video.src = `/worlds-room/1-oks/${bird}/elab.webm`;
        const facing = world.stage.facing[bird];
        const x = world.stage.homes[bird] * w - sprite.mirrorPx * k;
        video.style.cssText = `position:absolute;left:${x}px;top:${perch * h - sprite.footRow * k}px;` +
          `width:${sprite.width * k}px;height:${sprite.height * k}px;transform:scaleX(${facing})`;
        box.appendChild(video);
        await new Promise((resolve) => video.addEventListener("loadeddata", resolve, { once: true }));
      }
      for (const layer of stage.layers ?? []) if (layer.front) place(await picture(layer.file), layer.box);
      document.getElementById("world-preview")?.remove();
      document.body.appendChild(box);
      return true;
    }, stage);
    assert.equal(ok, true);
    await page.screenshot({ path: path.join(artefacts, `world-${stage}.png`), clip: { x: 0, y: 0, width: 380, height: 214 } });
  }
});
