// The real-app harness: starts brimwick-aviary the way a user's session does (inside
// session.sh), attaches Playwright to its pages over the DevTools protocol, and drives the
// native side with xdotool. Every process it starts is stopped by its id.
//
//   const app = await App.start();
//   const page = await app.popover();
//   await app.waitShown(true);
//   await app.stop();
//
// Needs: AVIARY_APP (the binary), a session from session.sh, and playwright-core 1.66.1 in the
// repository's node_modules or in AVIARY_NODE_MODULES.
import { execFile, spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import net from "node:net";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");

// playwright-core, or null when it is not installed.
export function loadPlaywright() {
  const places = [process.env.AVIARY_NODE_MODULES, path.join(repo, "node_modules")].filter(Boolean);
  for (const dir of places) {
    if (!existsSync(path.join(dir, "playwright-core"))) continue;
    return createRequire(path.join(dir, "noop.js"))("playwright-core");
  }
  return null;
}

export const dataDir = () =>
  path.join(process.env.XDG_DATA_HOME, "com.fenwold.brimwick.aviary");

export function run(cmd, args, options = {}) {
  return new Promise((resolve, reject) => {
    execFile(cmd, args, { timeout: 20000, ...options }, (error, stdout, stderr) => {
      if (error) reject(Object.assign(error, { stdout, stderr }));
      else resolve(stdout);
    });
  });
}

// Waits on a condition, never on time alone: a minute by default, so a busy machine only slows
// a test down.
export async function waitFor(what, check, timeoutMs = 60000, stepMs = 50) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(stepMs);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// An X window's place and size on the screen.
export async function windowGeometry(id) {
  const out = await run("xdotool", ["getwindowgeometry", "--shell", id]);
  const g = Object.fromEntries(out.trim().split("\n").map((l) => l.split("=")));
  return { x: Number(g.X), y: Number(g.Y), w: Number(g.WIDTH), h: Number(g.HEIGHT) };
}

// The id of the top-level X window under the pointer.
export async function windowUnderPointer() {
  return /WINDOW=(\d+)/.exec(await run("xdotool", ["getmouselocation", "--shell"]))[1];
}

// A command of the page's bridge, as the page itself would send it.
export const invoke = (page, name, args = {}) =>
  page.evaluate(([n, a]) => window.aviaryBridge.invoke(n, a), [name, args]);

// X windows of ours whose name matches, shown only when `onlyVisible`.
export async function findWindows(name, onlyVisible) {
  const args = ["search"];
  if (onlyVisible) args.push("--onlyvisible");
  args.push("--name", name);
  try {
    return (await run("xdotool", args)).split("\n").filter(Boolean);
  } catch {
    return [];  // xdotool exits 1 when nothing matches
  }
}

// Chromium inside Qt WebEngine frees some objects through a base of another size; that is its
// own code, and the sanitizer build would stop on it at every exit.
const sanitizer = { ASAN_OPTIONS: process.env.ASAN_OPTIONS || "detect_leaks=0:new_delete_type_mismatch=0" };

// A second launch, as a user would start the program again; resolves with its exit code.
export function launchAgain(env = {}) {
  return new Promise((resolve) => {
    const child = spawn(process.env.AVIARY_APP, [], {
      env: { ...process.env, ...sanitizer, ...env },
      stdio: "ignore",
    });
    child.on("exit", (code) => resolve(code));
  });
}

export class App {
  // `attach: false` leaves Playwright out, for checks it would change (see cdp.mjs).
  static async start({ env = {}, args = [], attach = true } = {}) {
    const port = await freePort();
    const app = new App();
    app.log = [];
    app.child = spawn(process.env.AVIARY_APP, args, {
      env: {
        ...process.env,
        // Only the harness opens the DevTools port, and only on the loopback address.
        QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
        ...sanitizer,
        ...env,
      },
      stdio: ["ignore", "pipe", "pipe"],
    });
    app.exited = new Promise((resolve) => app.child.on("exit", (code, signal) => resolve({ code, signal })));
    for (const stream of [app.child.stdout, app.child.stderr]) {
      stream.on("data", (d) => app.log.push(d.toString()));
    }
    app.endpoint = `http://127.0.0.1:${port}`;
    try {
      await waitFor("the DevTools endpoint", async () => {
        if (app.child.exitCode !== null) throw new Error(`the app left with ${app.child.exitCode}`);
        const r = await fetch(`${app.endpoint}/json/version`);
        return r.ok;
      }, 60000, 100);
    } catch (e) {
      app.child.kill("SIGKILL");
      throw new Error(`${e.message}\n--- app output ---\n${app.log.join("")}`);
    }
    if (!attach) return app;
    const { chromium } = loadPlaywright();
    app.browser = await chromium.connectOverCDP(app.endpoint, { noDefaults: true });
    return app;
  }

  get pid() {
    return this.child.pid;
  }

  // The page whose URL ends with `name`, once it has loaded.
  async page(name = "index.html") {
    return waitFor(`the page ${name}`, async () => {
      for (const context of this.browser.contexts()) {
        for (const page of context.pages()) {
          if (page.url() === `aviary://app/${name}`) {
            await page.waitForLoadState("domcontentloaded");
            return page;
          }
        }
      }
      return null;
    });
  }

  popover() {
    return this.page("index.html");
  }

  // The popover's X window is mapped (shown) or not.
  async isShown() {
    return (await findWindows("^Limits$", true)).length > 0;
  }

  async waitShown(shown, timeoutMs = 60000) {
    await waitFor(shown ? "the popover to show" : "the popover to hide",
      async () => (await this.isShown()) === shown, timeoutMs);
  }

  // A left click on our tray icon, embedded in the tray host: our one small window there.
  async clickTray() {
    const icon = await waitFor("the tray icon", async () => {
      const ids = (await run("xdotool", ["search", "--class", "brimwick-aviary"])).split("\n").filter(Boolean);
      for (const id of ids) {
        const g = await windowGeometry(id);
        if (g.w >= 8 && g.w <= 64 && g.h >= 8 && g.h <= 64 && g.x >= 0) return g;
      }
      return null;
    });
    const x = icon.x + Math.floor(icon.w / 2);
    const y = icon.y + Math.floor(icon.h / 2);
    await run("xdotool", ["mousemove", String(x), String(y), "click", "1"]);
  }

  // Moves the keyboard focus to another client's window, as a click elsewhere would.
  async focusElsewhere() {
    // The tray host's panel is the one mapped window of another program in the session.
    const [panel] = (await run("xdotool", ["search", "--name", "^panel$"])).split("\n").filter(Boolean);
    await run("xdotool", ["windowfocus", panel]);
  }

  async screenshot(page, file) {
    await page.screenshot({ path: file });
  }

  notifications() {
    const file = path.join(process.env.AVIARY_SESSION, "notifications.jsonl");
    if (!existsSync(file)) return [];
    return readFileSync(file, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l));
  }

  async clickNotification(id) {
    await run("dbus-send", ["--session", "--type=method_call", "--dest=org.freedesktop.Notifications",
      "/org/freedesktop/Notifications", "org.freedesktop.Notifications.Click", `uint32:${id}`]);
  }

  // Ends the app by its id: SIGTERM, then SIGKILL after a few seconds.
  async stop() {
    try {
      await this.browser?.close();
    } catch {
      // the connection may already be gone
    }
    if (this.child.exitCode !== null || this.child.signalCode !== null) return this.exited;
    this.child.kill("SIGTERM");
    const done = await Promise.race([this.exited, sleep(5000).then(() => null)]);
    if (done) return done;
    this.child.kill("SIGKILL");
    return this.exited;
  }
}

// A start function for a test file whose apps are all stopped after each test, passed or not.
// The file passes its own `afterEach` from node:test.
export function startsStoppedAfterEach(afterEach) {
  let running = [];
  afterEach(async () => {
    for (const app of running) await app.stop();
    running = [];
  });
  return async (options) => {
    const app = await App.start(options);
    running.push(app);
    return app;
  };
}
