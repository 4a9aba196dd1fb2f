// Loads the built popover page in Debian's Chromium with a stand-in for the shell's channel
// object, so that the page's own bridge module runs unchanged. Every command call is recorded;
// answers come from a table the test fills.
import { createServer, type Server } from "node:http";
import { readFile } from "node:fs/promises";
import { accessSync, constants } from "node:fs";
import { extname, join } from "node:path";
import { chromium, type Browser, type Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach } from "vitest";
import { LAUNCH_MS, WAIT_MS } from "./budget";

const DIST = join(import.meta.dirname, "..", "dist");
const TYPES: Record<string, string> = {
  ".html": "text/html", ".js": "text/javascript", ".css": "text/css",
  ".json": "application/json", ".webp": "image/webp", ".webm": "video/webm", ".m4a": "audio/mp4",
};

export interface Call {
  name: string;
  args: Record<string, unknown>;
}

// Playwright reads a page's default timeout when a call starts, so keeping every open page's
// timeout at what is left of the test's minute makes each wait, click and read end by then.
let deadline = Date.now() + WAIT_MS;
const open = new Set<Page>();
const left = () => Math.max(1, deadline - Date.now());
const keepTimeouts = () => {
  for (const p of open) p.setDefaultTimeout(left());
};
// A page kept from the last test gets the new minute before this test's first call.
beforeEach(() => {
  deadline = Date.now() + WAIT_MS;
  keepTimeouts();
});
setInterval(keepTimeouts, 100).unref();

/** Brings the running test's deadline to `ms` from now; for the budget's own test. */
export function deadlineIn(ms: number): void {
  deadline = Date.now() + ms;
  keepTimeouts();
}

async function newPage(browser: Browser, options: Parameters<Browser["newPage"]>[0]): Promise<Page> {
  const page = await browser.newPage(options);
  page.setDefaultTimeout(left());
  open.add(page);
  page.on("close", () => open.delete(page));
  return page;
}

export function chromiumPath(): string {
  const wanted = process.env.AVIARY_CHROMIUM;
  if (wanted) return wanted;
  for (const dir of (process.env.PATH ?? "").split(":")) {
    const p = join(dir, "chromium");
    try {
      accessSync(p, constants.X_OK);
      return p;
    } catch {
      // next
    }
  }
  return "/usr/bin/chromium";
}

export async function serveDist(): Promise<{ server: Server; url: string }> {
  const server = createServer(async (req, res) => {
    const path = new URL(req.url ?? "/", "http://x").pathname;
    try {
      const body = await readFile(join(DIST, path === "/" ? "index.html" : path));
      res.writeHead(200, { "content-type": TYPES[extname(path)] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const addr = server.address();
  const port = typeof addr === "object" && addr ? addr.port : 0;
  return { server, url: `http://127.0.0.1:${port}/index.html` };
}

/** One served dist/ and one browser for the test file, opened before its tests and closed after. */
export function pageSuite(): { browser: () => Browser; url: () => string } {
  let browser: Browser | undefined;
  let server: Server | undefined;
  let url = "";
  beforeAll(async () => {
    ({ server, url } = await serveDist());
    browser = await launch();
  });
  afterAll(async () => {
    await browser?.close();
    server?.close();
  });
  return { browser: () => browser!, url: () => url };
}

export async function launch(): Promise<Browser> {
  return chromium.launch({
    executablePath: chromiumPath(),
    timeout: LAUNCH_MS,
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
}

// The stand-in for the shell's "aviary" channel object, installed before the page's script runs.
function installFakeChannel(answers: Record<string, unknown>): void {
  const w = window as unknown as Record<string, unknown>;
  const calls: Array<{ name: string; args: unknown }> = [];
  const listeners: Array<(name: string, payload: string) => void> = [];
  const table = answers;
  w.__calls = calls;
  w.__answers = table;
  w.__emit = (name: string, payload: unknown) => {
    for (const l of listeners) l(name, JSON.stringify(payload));
  };
  const aviary = {
    invoke(_id: number, name: string, argsJson: string, cb: (text: string) => void) {
      calls.push({ name, args: JSON.parse(argsJson) });
      const answer = table[name];
      const failing = answer && typeof answer === "object" && "__reject" in (answer as object);
      const body = failing ? (answer as { __reject: string }).__reject : answer ?? null;
      cb(JSON.stringify({ done: true, ok: !failing, body }));
    },
    answered: { connect() {} },
    event: { connect(fn: (name: string, payload: string) => void) { listeners.push(fn); } },
    emit(name: string, payload: string) {
      calls.push({ name: `emit:${name}`, args: JSON.parse(payload) });
    },
  };
  w.qt = { webChannelTransport: {} };
  w.QWebChannel = function (_t: unknown, ready: (c: unknown) => void) {
    ready({ objects: { aviary } });
  };
}

// `now` is the page's clock from the first script on; timers still run.
export async function openPage(browser: Browser, url: string, answers: Record<string, unknown>, now: number, size: { viewport: { width: number; height: number }; screen?: { width: number; height: number } } = { viewport: { width: 380, height: 800 } }): Promise<Page> {
  const page = await newPage(browser, { ...size, locale: "en-GB", timezoneId: "UTC" });
  await page.clock.setFixedTime(now);
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(e.message));
  (page as unknown as { errors: string[] }).errors = errors;
  await page.addInitScript(installFakeChannel, answers);
  await page.goto(url);
  await page.waitForFunction(() => (window as unknown as { __calls: Call[] }).__calls.some((c) => c.name === "ready"));
  return page;
}

export async function calls(page: Page): Promise<Call[]> {
  return page.evaluate(() => (window as unknown as { __calls: Call[] }).__calls);
}

export async function clearCalls(page: Page): Promise<void> {
  await page.evaluate(() => ((window as unknown as { __calls: Call[] }).__calls.length = 0));
}

// Sends a "snapshot" and waits until the page has answered it with ack.
export async function sendSnapshot(page: Page, snap: unknown): Promise<void> {
  const at = (snap as { at: number }).at;
  await page.evaluate((s) => (window as unknown as { __emit: (n: string, p: unknown) => void }).__emit("snapshot", s), snap);
  await page.waitForFunction(
    (want) => (window as unknown as { __calls: Call[] }).__calls.some((c) => c.name === "ack" && c.args.at === want),
    at,
  );
}

const WORLD_OUT = join(import.meta.dirname, "..", "assets", "world", "out");

// The bird world's committed assets, served where the app embeds them; paths that `without`
// matches are missing.
export async function serveWorld(page: Page, without?: RegExp): Promise<void> {
  await page.route(/\/worlds(-room|-sounds)?\//, async (route) => {
    const path = new URL(route.request().url()).pathname;
    try {
      if (without?.test(path)) throw new Error(`${path} left out`);
      const body = await readFile(join(WORLD_OUT, path));
      await route.fulfill({ status: 200, headers: { "content-type": TYPES[extname(path)] ?? "application/octet-stream" }, body });
    } catch {
      await route.fulfill({ status: 404 });
    }
  });
}

// The strip page under the shell's policy: the nonce token swapped and style-src carrying it, so
// that a style attribute in markup is refused as it is in the app. Violations are kept on the page.
export async function openStrip(browser: Browser, url: string, answers: Record<string, unknown>, screen = { width: 1600, height: 900 }, storage: Record<string, string> = {}, world: boolean | { without: RegExp } = false): Promise<Page> {
  const page = await newPage(browser, { viewport: { width: 900, height: 400 }, screen, locale: "en-GB", timezoneId: "UTC" });
  if (world) await serveWorld(page, world === true ? undefined : world.without);
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(e.message));
  (page as unknown as { errors: string[] }).errors = errors;
  await page.route("**/strip.html", async (route) => {
    const html = (await readFile(join(DIST, "strip.html"), "utf8")).replaceAll("__AVIARY_STYLE_NONCE__", "e2enonce");
    const policy = "default-src 'self'; connect-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-e2enonce'; img-src 'self' data:";
    await route.fulfill({ status: 200, headers: { "content-type": "text/html", "content-security-policy": policy }, body: html });
  });
  await page.addInitScript((kept) => {
    for (const [k, v] of Object.entries(kept)) localStorage.setItem(k, v);
  }, storage);
  await page.addInitScript(() => {
    const seen: string[] = [];
    (window as unknown as { __violations: string[] }).__violations = seen;
    document.addEventListener("securitypolicyviolation", (e) => seen.push(`${e.violatedDirective} ${e.sample}`));
  });
  await page.addInitScript(installFakeChannel, answers);
  await page.goto(url.replace(/index\.html$/, "strip.html"));
  await page.waitForFunction(() => (window as unknown as { __calls: Call[] }).__calls.some((c) => c.name === "strip_items"));
  return page;
}
