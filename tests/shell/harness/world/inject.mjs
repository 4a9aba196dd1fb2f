// Puts the bird room into a page of the running app: the room's code bundled with the page's own
// channel client in place of ui/bridge, a stage of its own at the page's top left, and the room
// started and laid out on it. Shared by the room's harness test and its benchmark.
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";

import { waitFor } from "../app.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.join(here, "..", "..", "..", "..");
export const STAGE = { width: 380, height: 214, perch: 0.55 };

export async function bundleRoom() {
  const modules = process.env.AVIARY_NODE_MODULES ?? path.join(root, "node_modules");
  const { build } = createRequire(path.join(modules, "_"))("esbuild");
  const shim = path.join(here, "bridge_shim.ts");
  const out = await build({
    entryPoints: [path.join(here, "entry.ts")],
    bundle: true, write: false, format: "iife", target: ["chrome100"], logLevel: "warning",
    plugins: [{ name: "shim", setup: (b) => b.onResolve({ filter: /\/bridge$/ }, () => ({ path: shim })) }],
  });
  return out.outputFiles[0].text;
}

// The room as globalThis.testRoom, its events in globalThis.roomEvents; the moods are sent first.
export async function injectRoom(page, moods = []) {
  await page.evaluate(await bundleRoom());
  await page.evaluate(async ({ stage, moods }) => {
    const host = document.createElement("div");
    host.id = "room-test";
    Object.assign(host.style, { position: "fixed", left: "0", top: "0", width: `${stage.width}px`, height: `${stage.height}px`, zIndex: "99999" });
    document.body.append(host);
    const w = globalThis.aviaryWorld;
    const room = new w.WebRoom({ world: "velutarn" }, w.pageEnv(() => host, w.assetFetch));
    globalThis.testRoom = room;
    globalThis.roomEvents = [];
    room.listen("cats-event", (e) => globalThis.roomEvents.push(e));
    const answer = await room.start({});
    if (!answer.ok) throw new Error(answer.error);
    for (const cat of answer.cats) for (const mood of moods) await room.intent({ cat, intent: `mood:${mood}` });
    await room.stage({ left: 0, top: stage.height * stage.perch, width: stage.width, scale: 0 });
    await room.visible({ visible: true });
  }, { stage: STAGE, moods });
}

// The popover page with its own world switched off (as its settings do), so that an injected
// room is the only one playing. Answers the reloaded page.
export async function pageWithoutWorld(app) {
  let page = await app.popover();
  await waitFor("the page's own world", () => page.evaluate(() => document.querySelector("#world .w-native-room canvas.room-cat") !== null), 60000);
  await page.evaluate(() => localStorage.setItem("world.pack", "off"));
  await page.reload();
  page = await app.popover();
  await waitFor("the page without its world", () => page.evaluate(() => document.readyState === "complete" && !!window.aviaryBridge && document.querySelector("#world")?.hidden === true), 60000);
  return page;
}
