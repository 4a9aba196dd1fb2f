// The packages made by scripts/package.sh, installed the way users install them and started
// under the harness's private session, then removed again:
//   AVIARY_PACKAGES=build/packages tests/shell/harness/session.sh node --test e2e/package_test.mjs
import assert from "node:assert/strict";
import { existsSync, lstatSync, mkdirSync, readFileSync, readdirSync, readlinkSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { afterEach, test } from "node:test";

import { App, loadPlaywright, run, waitFor } from "../tests/shell/harness/app.mjs";

const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), "..");
const fixtures = path.join(repo, "tests/fixtures/update");

const dir = process.env.AVIARY_PACKAGES;
const skip = !dir ? "AVIARY_PACKAGES is not set" : loadPlaywright() ? false : "playwright-core is not installed";
const find = (pattern) => readdirSync(dir).filter((f) => pattern.test(f)).map((f) => path.join(dir, f))[0];

let running = [];
afterEach(async () => {
  for (const app of running) await app.stop();
  running = [];
});

// Starts `program` as the user would and waits until the popover page has loaded.
async function startInstalled(program) {
  process.env.AVIARY_APP = program;
  const app = await App.start();
  running.push(app);
  const page = await app.popover();
  assert.match(await page.title(), /./);
  await app.stop();
  running = [];
}

test("the .deb installs under /usr with its Depends, starts, and uninstalls", { skip }, async () => {
  const deb = find(/^brimwick-aviary_.*_amd64\.deb$/);
  assert.ok(deb, "no .deb in " + dir);
  const depends = await run("dpkg-deb", ["-f", deb, "Depends"]);
  for (const want of ["libqt6webenginecore6-bin", "qt6-qpa-plugins", "libqt6webenginewidgets6", "libsodium23", "libsecret-1-0", "libcurl4"]) {
    assert.match(depends, new RegExp(`(^|, )${want}( |,|$)`), `Depends lacks ${want}: ${depends}`);
  }
  // A scratch root with a dpkg database of its own; the libraries come from the host.
  const root = path.join(process.env.AVIARY_SESSION, "root");
  mkdirSync(path.join(root, "var/lib/dpkg/info"), { recursive: true });
  mkdirSync(path.join(root, "var/lib/dpkg/updates"), { recursive: true });
  await run("sh", ["-c", `: > "${root}/var/lib/dpkg/status"`]);
  const dpkg = (args) => run("dpkg", [`--root=${root}`, "--force-depends", "--force-not-root", "--force-script-chrootless", "--log=/dev/null", ...args], { timeout: 60000 });
  await dpkg(["--install", deb]);
  for (const f of ["usr/bin/brimwick-aviary", "usr/share/applications/brimwick-aviary.desktop", "usr/share/icons/hicolor/scalable/apps/brimwick-aviary.svg"]) {
    assert.ok(existsSync(path.join(root, f)), f);
  }
  assert.match(readFileSync(path.join(root, "usr/share/applications/brimwick-aviary.desktop"), "utf8"), /^Exec=brimwick-aviary$/m);
  await startInstalled(path.join(root, "usr/bin/brimwick-aviary"));
  await dpkg(["--remove", "brimwick-aviary"]);
  assert.ok(!existsSync(path.join(root, "usr/bin/brimwick-aviary")));
  assert.ok(!existsSync(path.join(root, "usr/share/applications/brimwick-aviary.desktop")));
});

// Unpacks the tarball and runs its install.sh for the session's user; gives the version.
async function installPerUser(tarball) {
  const version = /brimwick-aviary-(.*)-linux-x86_64/.exec(path.basename(tarball))[1];
  const unpacked = path.join(process.env.AVIARY_SESSION, "download");
  mkdirSync(unpacked, { recursive: true });
  await run("tar", ["-xzf", tarball, "-C", unpacked]);
  const said = await run(path.join(unpacked, `brimwick-aviary-${version}`, "install.sh"), [], { timeout: 60000 });
  return { version, said };
}

test("the per-user tarball installs into a versioned folder with a stable launcher, starts, and uninstalls", { skip }, async () => {
  const tarball = find(/^brimwick-aviary-.*-linux-x86_64\.tar\.gz$/);
  assert.ok(tarball, "no tarball in " + dir);
  const home = process.env.HOME;
  const { version, said } = await installPerUser(tarball);
  assert.match(said, new RegExp(`Brimwick Aviary ${version.replace(/\./g, "\\.")} is installed`));

  const lib = path.join(home, ".local/lib/brimwick-aviary");
  const launcher = path.join(home, ".local/bin/brimwick-aviary");
  assert.equal(readlinkSync(path.join(lib, "current")), version);
  assert.ok(lstatSync(launcher).isSymbolicLink());
  assert.equal(readlinkSync(launcher), path.join(lib, "current/bin/brimwick-aviary"));
  assert.ok(existsSync(path.join(lib, version, "bin/brimwick-aviary")));
  assert.deepEqual(readdirSync(lib).sort(), [version, "current"].sort());
  const entry = readFileSync(path.join(home, ".local/share/applications/brimwick-aviary.desktop"), "utf8");
  assert.match(entry, new RegExp(`^Exec=${launcher}$`, "m"));

  await startInstalled(launcher);

  await run(path.join(lib, "current/install.sh"), ["--uninstall"], { timeout: 60000 });
  for (const gone of [lib, launcher, path.join(home, ".local/share/applications/brimwick-aviary.desktop")]) {
    assert.ok(!existsSync(gone), `${gone} is still there`);
  }
});

// A loopback release server offering the signed 1.0.1 stand-in package of the fixtures.
async function releaseServer() {
  const name = "brimwick-aviary-1.0.1-linux-x86_64.tar.gz";
  const server = http.createServer((req, res) => {
    const base = `http://127.0.0.1:${server.address().port}`;
    if (req.url === "/update.json") {
      const manifest = {
        version: "1.0.1",
        notes: "Sharper gauges.",
        pub_date: "2026-12-30T10:00:00Z",
        platforms: { "linux-x86_64": { url: `${base}/${name}`, signature: readFileSync(path.join(fixtures, "good.minisig")).toString("base64") } },
      };
      res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(manifest));
    } else if (req.url === `/${name}`) {
      res.writeHead(200, { "content-type": "application/gzip" }).end(readFileSync(path.join(fixtures, name)));
    } else res.writeHead(404).end();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return server;
}

test("an installed 1.0.0 updates itself to a signed 1.0.1 and restarts into it", { skip }, async () => {
  const tarball = find(/^brimwick-aviary-1\.0\.0-linux-x86_64\.tar\.gz$/);
  assert.ok(tarball, "no 1.0.0 tarball in " + dir);
  await installPerUser(tarball);
  const lib = path.join(process.env.HOME, ".local/lib/brimwick-aviary");
  const server = await releaseServer();
  const marker = path.join(process.env.AVIARY_SESSION, "started");
  try {
    process.env.AVIARY_APP = path.join(process.env.HOME, ".local/bin/brimwick-aviary");
    const app = await App.start({
      env: {
        AVIARY_TEST_UPDATE_ENDPOINT: `http://127.0.0.1:${server.address().port}/update.json`,
        AVIARY_TEST_UPDATE_KEY: readFileSync(path.join(fixtures, "test.pub"), "utf8"),
        AVIARY_TEST_MARKER: marker,
      },
    });
    running.push(app);
    const page = await app.popover();
    const checked = await page.evaluate(() => globalThis.aviaryBridge.invoke("check_update"));
    assert.deepEqual(checked, { current: "1.0.0", latest: "1.0.1", newer: true, notes: "Sharper gauges." });
    // Never answered: the app restarts into the new version instead.
    await page.evaluate(() => { void globalThis.aviaryBridge.invoke("install_update"); });
    await waitFor("the 1.0.0 app to leave", () => app.child.exitCode !== null || app.child.signalCode !== null, 60000);
    await waitFor("1.0.1 to start", () => existsSync(marker) && readFileSync(marker, "utf8") === "brimwick-aviary 1.0.1\n", 60000);
    assert.equal(readlinkSync(path.join(lib, "current")), "1.0.1");
    assert.ok(existsSync(path.join(lib, "1.0.0/bin/brimwick-aviary")), "the old version is kept");
  } finally {
    server.close();
  }
});
