// The committed bird world files: that they are what the generator in assets/world/gen makes, and
// that their measured poses and junctions hold what the room relies on.
import { createHash } from "node:crypto";
import { readFileSync, readdirSync, statSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const world = join(dirname(fileURLToPath(import.meta.url)), "..");
const out = join(world, "out");
const room = join(out, "worlds-room");

const readJson = (path: string): any => JSON.parse(readFileSync(path, "utf8"));
const sha256 = (bytes: Buffer | string): string => createHash("sha256").update(bytes).digest("hex");

function filesUnder(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? filesUnder(path) : [relative(out, path).split("\\").join("/")];
  });
}

// The same digest as build.py's generator_hash: every generator source by name, then the command.
function generatorHash(): string {
  const gen = join(world, "gen");
  const files = readdirSync(gen).filter((n) => n.endsWith(".py")).sort().map((n) => join(gen, n));
  files.push(join(world, "..", "..", "scripts", "gen-world.sh"));
  const h = createHash("sha256");
  for (const f of files) {
    h.update(Buffer.from(f.split("/").pop()! + "\0"));
    h.update(readFileSync(f));
    h.update(Buffer.from("\0"));
  }
  return h.digest("hex");
}

describe("generated files", () => {
  const recorded = readJson(join(world, "hashes.json"));

  it("were made by the generator as it is now", () => {
    // A changed generator needs `scripts/gen-world.sh` run again and its output committed.
    expect(recorded.generator).toBe(generatorHash());
  });

  it("are exactly the files the generator recorded, byte for byte", () => {
    const present = filesUnder(out).sort();
    expect(present).toEqual(Object.keys(recorded.files).sort());
    for (const f of present) expect(sha256(readFileSync(join(out, f))), f).toBe(recorded.files[f]);
  });

  it("fit the embedded table's budget", () => {
    // All 70 assets, pages included, were meant to take about 19 MB; the world's share must leave room.
    const total = filesUnder(out).reduce((sum, f) => sum + statSync(join(out, f)).size, 0);
    expect(total).toBeLessThan(17_000_000);
  });
});

type Row = number[];
const FEET = [0, 1];
const BODY = [2, 3];
const HEAD_COLS = [6, 7];

const birds: string[] = readJson(join(room, "world.json")).actors.order;
const tables = readJson(join(room, "world.json")).engine;

function load(bird: string) {
  const sprite = readJson(join(room, "1-oks", bird, "sprite.json"));
  const sheet = readJson(join(room, "sheets", `${bird}.json`));
  return { sprite, tables: sheet.tables as Record<string, Row[]>, tol: sprite.pxPerPt * 0.5 };
}

const feetMid = (r: Row): number => (r[0]! + r[1]!) / 2;

// How far row r differs from the reference, once moved sideways by dx: the worst of the feet,
// body and head columns and the crest and head rows.
function gap(r: Row, ref: Row, dx = 0): number {
  let worst = 0;
  for (const c of [...FEET, ...BODY, ...HEAD_COLS]) worst = Math.max(worst, Math.abs(r[c]! - (ref[c]! + dx)));
  for (const c of [4, 8, 9]) worst = Math.max(worst, Math.abs(r[c]! - ref[c]!));
  return worst;
}

describe.each(birds)("%s's clips", (bird) => {
  const { sprite, tables: rows, tol } = load(bird);
  const clips = sprite.clips as Record<string, any>;
  const rest = rows.elab![clips.elab.restFrames[0]]!;
  const doze = rows.sitSleep![0]!;
  const poseRow = (pose: string): Row => (pose === "doze" ? doze : rest);

  it("have one 34-number row per frame", () => {
    for (const [name, clip] of Object.entries(clips)) {
      expect(rows[name]?.length, name).toBe(clip.frames);
      for (const r of rows[name]!) expect(r.length).toBe(34);
    }
  });

  it.each(Object.keys(clips))("%s starts and ends in the pose it claims", (name) => {
    const clip = clips[name];
    const r = rows[name]!;
    const first = r[clip.startsIn === "doze" ? 0 : clip.restFrames[0] ?? 0]!;
    const last = r[clip.frames - 1]!;
    // The shape of the pose, wherever along the perch it stands ...
    const dxFirst = feetMid(first) - feetMid(poseRow(clip.startsIn));
    const dxLast = feetMid(last) - feetMid(poseRow(clip.endsIn));
    expect(gap(first, poseRow(clip.startsIn), dxFirst)).toBeLessThanOrEqual(tol);
    expect(gap(last, poseRow(clip.endsIn), dxLast)).toBeLessThanOrEqual(tol);
    // ... and it stands where its travel says: on its spot unless it steps.
    expect(Math.abs(dxLast - dxFirst - (clip.travelNetPx ?? 0))).toBeLessThanOrEqual(tol);
    if (clip.travelNetPx === undefined) expect(Math.abs(dxFirst)).toBeLessThanOrEqual(tol);
  });

  it("join only where the pictures on both sides of the cut agree", () => {
    let ok = 0;
    for (const [name, clip] of Object.entries(clips)) {
      for (const [next, join] of Object.entries(clip.joins as Record<string, any>)) {
        const after = rows[name]![(join.joinOut + 1) % clip.frames]!;
        const entry = rows[next]![join.joinIn]!;
        const seen = gap(after, entry);
        if (join.verdict === "FAIL") {
          expect(seen, `${name} → ${next}`).toBeGreaterThan(tol);
        } else {
          expect(seen, `${name} → ${next}`).toBeLessThanOrEqual(tol);
          ok++;
        }
      }
    }
    expect(ok).toBeGreaterThan(0);
  });

  it("cut into themselves where the world's self joins say", () => {
    for (const [name, join] of Object.entries((tables.selfJoins[bird] ?? {}) as Record<string, any>)) {
      const [outFrame, inFrame] = join.at as [number, number];
      const r = rows[name]!;
      expect(gap(r[outFrame + 1]!, r[inFrame]!), name).toBeLessThanOrEqual(tol);
    }
  });

  it("reach home from every clip, and the doze goes in, round and out", () => {
    const allowed = (a: string, b: string) => clips[a].joins[b] && clips[a].joins[b].verdict !== "FAIL";
    const home = new Set<string>([...tables.breaths[bird], "elab"]);
    for (const name of Object.keys(clips)) {
      if (clips[name].startsIn === "doze" && clips[name].endsIn === "doze") continue;
      // Breadth-first through allowed joins, as the room finds its way back to rest.
      const seen = new Set([name]);
      let front = [name];
      while (front.length && !front.some((c) => home.has(c))) {
        front = front.flatMap((c) => Object.keys(clips[c].joins).filter((n) => allowed(c, n) && !seen.has(n)));
        front.forEach((c) => seen.add(c));
      }
      expect(front.some((c) => home.has(c)), `${name} has no way home`).toBe(true);
    }
    const [into, loop, wake] = tables.dozeNames as string[];
    expect(allowed("elab", into!) && allowed(into!, loop!) && allowed(loop!, loop!) && allowed(loop!, wake!)).toBeTruthy();
    expect(allowed(wake!, "elab")).toBeTruthy();
    expect(clips[loop!].loop).toBe(true);
  });
});

describe("isane's sidestep", () => {
  const { sprite } = load("isane");
  const c = sprite.clips;
  it("goes right 61 px and back, and only back leads home", () => {
    expect(c.nihkubParemale.travelNetPx).toBe(61);
    expect(c.nihkubVasakule.travelNetPx).toBe(-61);
    expect(c.nihkubParemale.joins.elab.verdict).toBe("FAIL");
    expect(c.nihkubParemale.joins.nihkubVasakule.verdict).toBe("OK");
    expect(c.nihkubVasakule.joins.elab.verdict).toBe("OK");
    expect(c.elab.joins.nihkubVasakule.verdict).toBe("FAIL");
  });
});
