// The packages made by scripts/package.sh, installed the way users install them and started
// under the harness's private session, then removed again:
//   AVIARY_PACKAGES=build/packages tests/shell/harness/session.sh node --test e2e/package_test.mjs
import assert from "node:assert/strict";
import { existsSync, lstatSync, mkdirSync, readFileSync, readdirSync, readlinkSync, writeFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { afterEach, test } from "node:test";
import { gunzipSync } from "node:zlib";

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

// lintian's tags of the error level, one a line; none is what a package must have.
async function lintianErrors(deb) {
  let said;
  try {
    said = await run("lintian", ["--tag-display-limit", "0", deb], { timeout: 300000 });
  } catch (e) {
    said = e.stdout;
    if (!/^E: /m.test(said ?? "")) throw e;
  }
  return said.split("\n").filter((line) => line.startsWith("E: "));
}

// desktop-file-validate's errors for a desktop entry (hints and warnings pass).
async function desktopEntryErrors(file) {
  try {
    await run("desktop-file-validate", [file]);
    return [];
  } catch (e) {
    if (typeof e.code !== "number") throw e;  // it did not run
    return (e.stdout + e.stderr).split("\n").filter((line) => / error: /.test(line));
  }
}

// The program an entry's Exec starts, unquoted as desktop entries are: the value's
// own escapes first, then a quoted first argument's.
function execProgram(entry) {
  const raw = /^Exec=(.*)$/m.exec(entry)[1];
  const value = raw.replace(/\\([sntr\\])/g, (_, c) => ({ s: " ", n: "\n", t: "\t", r: "\r", "\\": "\\" })[c]);
  if (!value.startsWith('"')) return value.split(" ")[0].replaceAll("%%", "%");
  let program = "";
  let i = 1;
  for (; i < value.length && value[i] !== '"'; i++) {
    if (value[i] === "\\") i++;
    program += value[i];
  }
  assert.equal(value[i], '"', `an unclosed quote in ${raw}`);
  return program.replaceAll("%%", "%");
}

test("the .deb installs under /usr with its Depends, starts, and uninstalls", { skip }, async () => {
  const deb = find(/^brimwick-aviary_.*_amd64\.deb$/);
  assert.ok(deb, "no .deb in " + dir);
  // lintian takes a while; it runs while the package is installed and started.
  const lint = lintianErrors(deb);
  const version = (await run("dpkg-deb", ["-f", deb, "Version"])).trim();
  assert.match(await run("dpkg-deb", ["-f", deb, "Recommends"]), /(^|, )fonts-noto-cjk(,|$)/m);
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
  const entry = path.join(root, "usr/share/applications/brimwick-aviary.desktop");
  assert.match(readFileSync(entry, "utf8"), /^Exec=brimwick-aviary$/m);
  assert.deepEqual(await desktopEntryErrors(entry), []);
  const doc = path.join(root, "usr/share/doc/brimwick-aviary");
  assert.match(readFileSync(path.join(doc, "copyright"), "utf8"), /^Format: https:\/\/www\.debian\.org\/doc\/packaging-manuals\/copyright-format\/1\.0\/$/m);
  const changelog = gunzipSync(readFileSync(path.join(doc, "changelog.gz"))).toString();
  assert.equal(changelog.split("\n")[0], `brimwick-aviary (${version}) stable; urgency=medium`);
  await startInstalled(path.join(root, "usr/bin/brimwick-aviary"));
  await dpkg(["--remove", "brimwick-aviary"]);
  assert.ok(!existsSync(path.join(root, "usr/bin/brimwick-aviary")));
  assert.ok(!existsSync(path.join(root, "usr/share/applications/brimwick-aviary.desktop")));
  assert.deepEqual(await lint, []);
});

// Unpacks the tarball and runs its install.sh for the session's user, or for a home of `env`;
// gives the version.
async function installPerUser(tarball, env = process.env) {
  const version = /brimwick-aviary-(.*)-linux-x86_64/.exec(path.basename(tarball))[1];
  const unpacked = path.join(process.env.AVIARY_SESSION, "download");
  mkdirSync(unpacked, { recursive: true });
  await run("tar", ["-xzf", tarball, "-C", unpacked]);
  const said = await run(path.join(unpacked, `brimwick-aviary-${version}`, "install.sh"), [], { timeout: 60000, env });
  return { version, said };
}

// Every folder below `top`, as paths relative to it.
function folders(top, below = "") {
  return readdirSync(path.join(top, below), { withFileTypes: true })
    .filter((e) => e.isDirectory())
    .flatMap((e) => [path.join(below, e.name), ...folders(top, path.join(below, e.name))])
    .sort();
}

test("the per-user tarball installs into a versioned folder with a stable launcher, starts, and uninstalls", { skip }, async () => {
  const tarball = find(/^brimwick-aviary-.*-linux-x86_64\.tar\.gz$/);
  assert.ok(tarball, "no tarball in " + dir);
  // A home whose path the menu's command line must quote, with a folder of the user's own that
  // the install shares.
  const home = path.join(process.env.AVIARY_SESSION, "Jo's home 100% $HOME");
  mkdirSync(path.join(home, ".local/share/applications"), { recursive: true });
  writeFileSync(path.join(home, ".local/share/applications/other.desktop"), "[Desktop Entry]\n");
  const before = folders(home);
  const env = { ...process.env, HOME: home };
  delete env.XDG_DATA_HOME;
  const { version, said } = await installPerUser(tarball, env);
  assert.ok(said.includes(`Brimwick Aviary ${version} is installed`), said);

  const lib = path.join(home, ".local/lib/brimwick-aviary");
  const launcher = path.join(home, ".local/bin/brimwick-aviary");
  assert.equal(readlinkSync(path.join(lib, "current")), version);
  assert.ok(lstatSync(launcher).isSymbolicLink());
  assert.equal(readlinkSync(launcher), path.join(lib, "current/bin/brimwick-aviary"));
  assert.ok(existsSync(path.join(lib, version, "bin/brimwick-aviary")));
  assert.deepEqual(readdirSync(lib).filter((f) => !f.startsWith(".")).sort(), [version, "current", "installed-folders"].sort());
  const entryFile = path.join(home, ".local/share/applications/brimwick-aviary.desktop");
  assert.deepEqual(await desktopEntryErrors(entryFile), []);
  const program = execProgram(readFileSync(entryFile, "utf8"));
  assert.equal(program, launcher);

  // Started as the menu would: the program its entry names.
  await startInstalled(program);

  await run(path.join(lib, "current/install.sh"), ["--uninstall"], { timeout: 60000, env });
  for (const gone of [lib, launcher, entryFile]) {
    assert.ok(!existsSync(gone), `${gone} is still there`);
  }
  // The folders the install made are gone again; the user's own stay, with what they hold.
  assert.deepEqual(folders(home), before);
  assert.ok(existsSync(path.join(home, ".local/share/applications/other.desktop")));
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
