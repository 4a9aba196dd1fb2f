// What a program and its web processes use, read from /proc: CPU time per thread and the
// memory of each web process. Shared by the real-app tests and the benchmarks.
import { readFileSync, readdirSync } from "node:fs";
import { execFileSync } from "node:child_process";

const TICK = Number(execFileSync("getconf", ["CLK_TCK"]).toString()) || 100;

function parentsNow() {
  const parents = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const text = readFileSync(`/proc/${name}/stat`, "utf8");
      parents.set(Number(name), Number(text.slice(text.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // gone meanwhile
    }
  }
  return parents;
}

// The process and all its descendants, each with its kind: "app" for the process itself, else
// the web process's --type (renderer, zygote, utility...).
export function processTree(pid) {
  const parents = parentsNow();
  const inTree = (p) => {
    for (let q = p; q > 1; q = parents.get(q) ?? 0) if (q === pid) return true;
    return false;
  };
  const out = [];
  for (const p of parents.keys()) {
    if (!inTree(p)) continue;
    try {
      const kind = p === pid ? "app" : (readFileSync(`/proc/${p}/cmdline`, "utf8").match(/--type=([a-z-]+)/)?.[1] ?? "other");
      out.push({ pid: p, kind });
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

// utime + stime in clock ticks of every thread of the tree, keyed by process and thread id.
export function treeTicks(pid) {
  const threads = new Map();
  for (const { pid: p, kind } of processTree(pid)) {
    try {
      for (const t of readdirSync(`/proc/${p}/task`)) {
        const text = readFileSync(`/proc/${p}/task/${t}/stat`, "utf8");
        const thread = text.slice(text.indexOf("(") + 1, text.lastIndexOf(")")).replace(/\d+$/, "");
        const fields = text.slice(text.lastIndexOf(")") + 2).split(" ");
        threads.set(`${p}/${t}`, { kind, thread, ticks: Number(fields[11]) + Number(fields[12]) });
      }
    } catch {
      // gone meanwhile
    }
  }
  return threads;
}

const percentOf = (ticks, wallSeconds) => Math.round((ticks / TICK / wallSeconds) * 1000) / 10;

// Per cent of one core over the wall time between two readings, in total, per process kind and
// for the busiest threads.
export function cpuOf(before, after, wallSeconds, threadsShown = 8) {
  const pct = (ticks) => percentOf(ticks, wallSeconds);
  const sum = (key) => {
    const out = new Map();
    for (const [id, t] of after) {
      const ticks = t.ticks - (before.get(id)?.ticks ?? 0);
      if (ticks > 0) out.set(key(t), (out.get(key(t)) ?? 0) + ticks);
    }
    return [...out].sort((a, b) => b[1] - a[1]);
  };
  const kinds = sum((t) => t.kind);
  return {
    cpuPercentOfOneCore: pct(kinds.reduce((s, [, ticks]) => s + ticks, 0)),
    perProcess: Object.fromEntries(kinds.map(([k, ticks]) => [k, pct(ticks)])),
    busiestThreads: Object.fromEntries(sum((t) => `${t.kind}: ${t.thread}`).slice(0, threadsShown).map(([k, ticks]) => [k, pct(ticks)])),
  };
}

// Per cent of one core that one process of the tree took between two readings.
export function processCpuOf(before, after, wallSeconds, pid) {
  let ticks = 0;
  for (const [id, t] of after) if (id.startsWith(`${pid}/`)) ticks += t.ticks - (before.get(id)?.ticks ?? 0);
  return percentOf(ticks, wallSeconds);
}

// PSS, its shared-memory part and the process's own part, in kB, of one process (smaps_rollup);
// null once it is gone. The own part is anonymous and shared memory, without the mapped files: a
// library's pages count in PSS shared among every process on the machine that maps it, so PSS
// moves with other programs' web processes, and this does not.
export function memoryOf(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    const field = (name) => Number(text.match(new RegExp(`^${name}:\\s+(\\d+)`, "m"))?.[1] ?? 0);
    return { pssKb: field("Pss"), shmemKb: field("Pss_Shmem"), ownKb: field("Pss_Anon") + field("Pss_Shmem") };
  } catch {
    return null;
  }
}

// The renderer processes of a program, with their memory.
export function renderers(pid) {
  return processTree(pid).filter((p) => p.kind === "renderer").map((p) => ({ pid: p.pid, ...memoryOf(p.pid) })).filter((r) => r.pssKb !== undefined);
}
