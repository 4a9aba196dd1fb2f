import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import type { QuotaState } from "../quota/model";
import { PACK_BEFORE_KEY, PACK_KEY, STAGE_KEY, WorldHost, type HostBridge, type WorldView } from "./host";
import { SOUND_KEY } from "./native";

const MANIFEST = JSON.parse(readFileSync(new URL("../../assets/world/out/worlds/velutarn-maailm/manifest.json", import.meta.url), "utf8"));

function rig(opts: { stored?: Record<string, string>; manifest?: unknown; starts?: boolean } = {}) {
  const store = new Map(Object.entries(opts.stored ?? {}));
  const log: string[] = [];
  const warned: string[] = [];
  const sent: unknown[] = [];
  let now = 0;
  let shown: string | null = null;
  let release: (v: boolean) => void = () => {};
  const gate = { hold: false };
  const view: WorldView = {
    exists: () => true,
    show: (pack, _base, stage) => (shown = pack.stages?.find((s) => s.id === stage)?.id ?? pack.stages?.[0]?.id ?? null),
    showStage: (s) => (shown = s),
    clear: () => void (shown = null, log.push("clear")),
    height: () => 214,
  };
  const bridge: HostBridge = {
    useRoom: () => void log.push("room"),
    start: () => {
      log.push("start");
      return gate.hold ? new Promise((r) => (release = r)) : Promise.resolve(opts.starts ?? true);
    },
    stop: async () => void log.push("stop"),
    setSound: (on) => void log.push(`sound ${on}`),
  };
  const host = new WorldHost(view, bridge, {
    storage: { get: (k) => store.get(k) ?? null, set: (k, v) => void store.set(k, v), remove: (k) => void store.delete(k) },
    loadJson: async (path) => {
      log.push(`load ${path}`);
      if (opts.manifest === "fail") throw new Error("404");
      return opts.manifest ?? MANIFEST;
    },
    emit: (event, payload) => void sent.push([event, payload]),
    now: () => now,
    warn: (...args) => void warned.push(args.join(" ")),
  });
  return { host, store, log, warned, sent, gate, release: (v: boolean) => release(v), shown: () => shown, tick: (ms: number) => (now += ms) };
}

const codexOnly = (pct: number, at = 1_000): QuotaState =>
  ({ at, demo: false, leastLeft: null, anyAuthNeeded: false, cards: [{ id: "x", name: "Codex", kind: "local_cli", state: "ok", visibility: "auto", ageS: 0, error: null, reading: { plan: null, windows: [{ id: "x:5h", kind: "5h", leftPct: pct, resetsAt: null, group: null, groupId: "x:main", mins: null }], balances: [], spend: [], renewsAt: null, detail: [] } }] }) as unknown as QuotaState;

describe("the world host", () => {
  it("loads the default pack, starts the birds, shows the stored stage and sends the moods", async () => {
    const r = rig({ stored: { [STAGE_KEY]: "talveaed" } });
    let refits = 0;
    await r.host.init(() => refits++);
    expect(r.log).toEqual(["load worlds/velutarn-maailm/manifest.json", "room", "start"]);
    expect(r.shown()).toBe("talveaed");
    expect(r.host.height()).toBe(214);
    expect(r.host.stages()).toEqual(["loodus", "talveaed"]);
    expect(r.sent).toEqual([["world-moods", { a: "unknown", b: "unknown", w: "unknown" }]]);
    expect(refits).toBe(1);
  });

  it("loads nothing with the pack off, has no height, and loads the default when switched on", async () => {
    const r = rig({ stored: { [PACK_KEY]: "off" } });
    await r.host.init(() => {});
    expect(r.log).toEqual([]);
    expect(r.host.height()).toBe(0);
    expect(r.host.enabled()).toBe(false);
    await r.host.setEnabled(true);
    expect(r.store.get(PACK_KEY)).toBe("velutarn-maailm");
    expect(r.host.height()).toBe(214);
    await r.host.setEnabled(false);
    expect(r.store.get(PACK_KEY)).toBe("off");
    expect(r.store.get(PACK_BEFORE_KEY)).toBe("velutarn-maailm");
    expect(r.host.height()).toBe(0);
    expect(r.log.slice(-2)).toEqual(["stop", "clear"]);
  });

  it("forgets a pack id the world does not have", async () => {
    const r = rig({ stored: { [PACK_KEY]: "../../etc" } });
    await r.host.init(() => {});
    expect(r.store.has(PACK_KEY)).toBe(false);
    expect(r.log[0]).toBe("load worlds/velutarn-maailm/manifest.json");
  });

  it.each([
    ["a refused manifest", { schemaVersion: 2 }, true],
    ["a failed fetch", "fail", false],
  ])("hides the world after %s", async (_, manifest, warns) => {
    const r = rig({ manifest });
    await r.host.init(() => {});
    expect(r.host.height()).toBe(0);
    expect(r.log).not.toContain("start");
    expect(r.warned.length > 0).toBe(warns);
    if (warns) expect(r.warned[0]).toMatch(/^world pack refused: .+; .+/);
  });

  it("shows nothing when the birds do not start, and abandons a start a stop overtook", async () => {
    const failed = rig({ starts: false });
    await failed.host.init(() => {});
    expect(failed.host.height()).toBe(0);
    const r = rig();
    r.gate.hold = true;
    const starting = r.host.init(() => {});
    await new Promise((res) => setTimeout(res, 0));
    const stopping = r.host.stop();
    r.release(true);
    await Promise.all([starting, stopping]);
    expect(r.host.height()).toBe(0);
    expect(r.log.filter((e) => e === "stop")).toHaveLength(2);
  });

  it("gives bird a no mood with only Codex read, and sends unchanged moods again after 30 s", async () => {
    const r = rig();
    await r.host.init(() => {});
    r.host.sync(true, codexOnly(15), (_id, n) => n);
    expect(r.host.currentMoods()).toEqual({ a: "unknown", b: "low", w: "low" });
    r.host.sync(true, codexOnly(15), (_id, n) => n);
    expect(r.sent).toHaveLength(2);
    r.tick(30_001);
    r.host.sync(true, codexOnly(15), (_id, n) => n);
    expect(r.sent).toHaveLength(3);
  });

  it("takes only the pack's stages and stores the sound switch", async () => {
    const r = rig();
    await r.host.init(() => {});
    expect(r.host.setStage("nope")).toBe(false);
    expect(r.host.setStage("loodus")).toBe(true);
    expect(r.store.get(STAGE_KEY)).toBe("loodus");
    expect(r.shown()).toBe("loodus");
    r.host.setSoundEnabled(true);
    expect(r.store.get(SOUND_KEY)).toBe("1");
    expect(r.host.soundEnabled()).toBe(true);
    expect(r.log.at(-1)).toBe("sound true");
  });
});
