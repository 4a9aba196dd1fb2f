// The fake command-line tools for the real-app starter tests: both tools signed in with readings
// at hand, each wake run answering as its mode file says, and a fresh data folder.
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { dataDir } from "../tests/shell/harness/app.mjs";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

export const runsDir = () => path.join(process.env.HOME, "wake-runs");
export const runs = (tool) => (existsSync(runsDir()) ? readdirSync(runsDir()).filter((n) => n.startsWith(`${tool}.`)) : []);

// A pid that a fake run wrote into its record ("pid", "grandchild"), or 0 while there is none.
export function recordedPid(tool, file) {
  for (const name of runs(tool)) {
    const at = path.join(runsDir(), name, file);
    if (existsSync(at)) return Number(readFileSync(at, "utf8"));
  }
  return 0;
}

// Whether a process lives (a zombie does not count).
export function alive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return !/^[ZX]$/.test(stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3));
  } catch {
    return false;
  }
}

// Whether any living process is in the process group.
export function groupAlive(pgid) {
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[2]) === pgid && alive(Number(name))) return true;
    } catch {
      // gone meanwhile
    }
  }
  return false;
}

export function fakeTools(modes, settings) {
  const bin = path.join(process.env.AVIARY_SESSION, "bin");
  for (const tool of ["claude", "codex", "codex-app-server", "wake_fake.sh"]) {
    copyFileSync(path.join(repo, "tests/fakes", tool), path.join(bin, tool));
  }
  writeFileSync(path.join(process.env.HOME, "fake-claude-auth"),
    JSON.stringify({ loggedIn: true, authMethod: "claude.ai", email: "me@example.com", subscriptionType: "pro" }));
  for (const [file, mode] of Object.entries(modes)) writeFileSync(path.join(process.env.HOME, file), mode);
  rmSync(runsDir(), { recursive: true, force: true });
  rmSync(dataDir(), { recursive: true, force: true });
  mkdirSync(dataDir(), { recursive: true });
  writeFileSync(path.join(dataDir(), "autostart-set"), "1");
  // Readings at hand from the start, so that the first pass finds both tools ready.
  writeFileSync(path.join(dataDir(), "last-claude.json"), JSON.stringify({ at: Date.now(), data: {} }));
  writeFileSync(path.join(dataDir(), "last-codex.json"),
    JSON.stringify({ at: Date.now(), data: { rateLimits: { primary: { windowDurationMins: 300 } } } }));
  writeFileSync(path.join(dataDir(), "settings.json"), JSON.stringify(settings));
}
