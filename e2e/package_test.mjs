// The packages made by scripts/package.sh, installed the way users install them and started
// under the harness's private session, then removed again:
//   AVIARY_PACKAGES=build/packages tests/shell/harness/session.sh node --test e2e/package_test.mjs
import assert from "node:assert/strict";
import { existsSync, lstatSync, mkdirSync, readFileSync, readdirSync, readlinkSync } from "node:fs";
import path from "node:path";
import { afterEach, test } from "node:test";

import { App, loadPlaywright, run } from "../tests/shell/harness/app.mjs";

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

test("the per-user tarball installs into a versioned folder with a stable launcher, starts, and uninstalls", { skip }, async () => {
  const tarball = find(/^brimwick-aviary-.*-linux-x86_64\.tar\.gz$/);
  assert.ok(tarball, "no tarball in " + dir);
  const version = /brimwick-aviary-(.*)-linux-x86_64/.exec(path.basename(tarball))[1];
  const home = process.env.HOME;
  const unpacked = path.join(process.env.AVIARY_SESSION, "download");
  mkdirSync(unpacked, { recursive: true });
  await run("tar", ["-xzf", tarball, "-C", unpacked]);
  const installed = await run(path.join(unpacked, `brimwick-aviary-${version}`, "install.sh"), [], { timeout: 60000 });
  assert.match(installed, new RegExp(`Brimwick Aviary ${version.replace(/\./g, "\\.")} is installed`));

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
