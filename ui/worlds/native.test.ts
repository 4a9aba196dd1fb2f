import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Bridge, CLICK_AWAKE_MS, GREET_KEY, SOUND_KEY, worstMood, type Backend, type BridgeEnv, type Edge, type Moods, type Purr, type SoundPlayer, type WorldFacts } from "./native";
import { nextBand } from "./engine";
import * as director from "./director";

vi.mock("./director", async (importOriginal) => {
  const real = await importOriginal<typeof import("./director")>();
  return { ...real, direct: vi.fn(real.direct) };
});

const WORLD: WorldFacts = { actors: { a: "isane", b: "emane" }, greetingActor: "emane", hasSounds: true, awayBouts: { sleep: [120_000, 240_000], wake: [240_000, 480_000] } };

interface FakeBackend extends Backend {
  intents: [string, string][];
  calls: string[];
  handlers: Map<string, (p: unknown) => void>;
  answer: (a: { ok: boolean; error?: string }) => void;
}

function fakeBackend(hold = false, answer: { ok: boolean; error?: string } = { ok: true }): FakeBackend {
  let release: (a: { ok: boolean; error?: string }) => void = () => undefined;
  const b: FakeBackend = {
    name: "webroom",
    intents: [],
    calls: [],
    handlers: new Map(),
    answer: (a) => release(a),
    start: (args) => {
      b.calls.push(`start:${args.win ?? ""}`);
      return hold ? new Promise((r) => (release = r)) : Promise.resolve(answer);
    },
    stop: async () => void b.calls.push("stop"),
    intent: async ({ cat, intent }) => {
      b.intents.push([cat, intent]);
      return 0;
    },
    stage: async (e) => void b.calls.push(`stage:${e.width}`),
    visible: async (v) => void b.calls.push(`visible:${v.visible}`),
    state: async () => ({}),
    listen: (name, handler) => {
      b.handlers.set(name, handler);
      return () => b.handlers.delete(name);
    },
  };
  return b;
}

interface Page {
  env: BridgeEnv;
  t: { now: number };
  store: Map<string, string>;
  visible: boolean;
  still: boolean;
  idle: number;
  polls: number;
  invoked: [string, unknown][];
  emitted: [string, unknown][];
  watch: { step(): void; sync(): void; input(): void; pointer(share: number): void; sound(): void } | null;
  sounds: { enabled: boolean; seen: boolean; starts: [string, string, number][] }[];
  purrs: { enabled: boolean }[];
  logs: unknown[][];
  soundListeners: ((p: unknown) => void)[];
  edge: Edge | null;
}

function fakePage(): Page {
  const p: Page = {
    t: { now: Date.UTC(2026, 5, 1, 10, 0, 0) }, store: new Map(), visible: true, still: false, idle: 0, polls: 0, invoked: [], emitted: [], watch: null,
    sounds: [], purrs: [], logs: [], soundListeners: [], edge: { left: 0, top: 100, width: 380, scale: 0.25, band: 20.4 },
  } as unknown as Page;
  p.env = {
    now: () => p.t.now,
    random: () => 0.5,
    storage: { get: (k) => p.store.get(k) ?? null, set: (k, v) => void p.store.set(k, v) },
    invoke: async (cmd, args) => {
      p.invoked.push([cmd, args]);
      if (cmd === "user_idle_seconds") {
        p.polls++;
        return p.idle;
      }
      return null;
    },
    emit: (e, payload) => void p.emitted.push([e, payload]),
    listenEvent: (e, h) => {
      if (e === "cats-sound") p.soundListeners.push(h);
      return () => undefined;
    },
    pageVisible: () => p.visible,
    reducedMotion: () => p.still,
    edge: () => p.edge,
    watchPage: (on) => {
      p.watch = on;
      return () => (p.watch = null);
    },
    makeClipSound: (enabled, seen) => {
      const s = { enabled, seen, starts: [] as [string, string, number][] };
      p.sounds.push(s);
      const player: SoundPlayer = {
        start: (bird, clip, frame) => s.starts.push([bird, clip, frame]),
        setEnabled: (on) => (s.enabled = on),
        setSeen: (v) => (s.seen = v),
        reset: () => undefined,
      };
      return player;
    },
    makePurr: (enabled) => {
      const s = { enabled };
      p.purrs.push(s);
      const purr: Purr = { event: () => undefined, setEnabled: (on) => (s.enabled = on), setSeen: () => undefined, reset: () => undefined };
      return purr;
    },
    log: (...args) => p.logs.push(args),
  };
  return p;
}

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

// Steps once a second of wall time.
async function seconds(bridge: Bridge, page: Page, n: number) {
  for (let i = 0; i < n; i++) {
    page.t.now += 1000;
    bridge.step();
    await flush();
  }
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("worstMood", () => {
  it.each([
    [["ready", "low"], "low"],
    [["empty", "ready"], "empty"],
    [["stale", "waiting"], "unknown"],
    [[], "unknown"],
  ])("%j gives %s", (moods, worst) => expect(worstMood(moods)).toBe(worst));
});

describe("Bridge start and stop", () => {
  it("a stop before the backend answers leaves nothing running and stops an engine that came up late", async () => {
    const backend = fakeBackend(true);
    const page = fakePage();
    const bridge = new Bridge(backend, WORLD, page.env);
    const started = bridge.startNative(() => ({}));
    await bridge.stopNative();
    backend.answer({ ok: true });
    expect(await started).toBe(false);
    await flush();
    expect(bridge.running).toBe(false);
    expect(backend.calls).toEqual(["start:", "stop"]);
    expect(backend.handlers.size).toBe(0);
    expect(page.watch).toBeNull();
  });

  it("a start overtaken by a stop and a new backend stops only the backend it started", async () => {
    const first = fakeBackend(true);
    const second = fakeBackend(true);
    const page = fakePage();
    const bridge = new Bridge(first, WORLD, page.env);
    const stale = bridge.startNative(() => ({}), { win: "strip", edge: () => null, shows: () => true });
    await bridge.stopNative();
    expect(bridge.setCatsBackend(second)).toBe(true);
    const fresh = bridge.startNative(() => ({}), { win: "strip", edge: () => null, shows: () => true });
    first.answer({ ok: true });
    expect(await stale).toBe(false);
    await flush();
    expect(first.calls).toEqual(["start:strip", "stop"]);
    expect(second.calls).toEqual(["start:strip"]);
    second.answer({ ok: true });
    expect(await fresh).toBe(true);
    expect([...second.handlers.keys()]).toEqual(["cats-event-strip"]);
    expect(second.calls).not.toContain("stop");
    await bridge.stopNative();
  });

  it("logs a refusal and stays stopped", async () => {
    const page = fakePage();
    const bridge = new Bridge(fakeBackend(false, { ok: false, error: "world engine unavailable on this platform" }), WORLD, page.env);
    expect(await bridge.startNative(() => ({}))).toBe(false);
    expect(page.logs).toEqual([["native cats:", "world engine unavailable on this platform"]]);
  });

  it("keeps its backend while running, and listens under the surface's own event name", async () => {
    const backend = fakeBackend();
    const page = fakePage();
    const bridge = new Bridge(backend, WORLD, page.env);
    expect(await bridge.startNative(() => ({}), { win: "strip", edge: () => ({ left: 0, top: 50, width: 300, scale: 0 }), shows: () => true })).toBe(true);
    expect(bridge.setCatsBackend(fakeBackend())).toBe(false);
    expect([...backend.handlers.keys()]).toEqual(["cats-event-strip"]);
    expect(backend.calls[0]).toBe("start:strip");
    expect(page.emitted).toEqual([["cats-sound", "strip"]]);
    // The surface plays no clip sounds of its own.
    expect(page.sounds).toEqual([]);
    await bridge.stopNative();
    expect(page.emitted.at(-1)).toEqual(["cats-sound", "panel"]);
    expect(bridge.setCatsBackend(fakeBackend())).toBe(true);
  });
});

describe("Bridge steps", () => {
  async function running(moods: Moods = () => ({ a: "ready", b: "ready", w: "ready" }), world = WORLD) {
    const backend = fakeBackend();
    const page = fakePage();
    const bridge = new Bridge(backend, world, page.env);
    expect(await bridge.startNative(moods)).toBe(true);
    await flush();
    return { backend, page, bridge };
  }
  const moodIntents = (b: FakeBackend) => b.intents.filter(([, i]) => i.startsWith("mood:"));

  it("sends a drop to low once to both birds, and its return as a reset", async () => {
    let percent = 80;
    let band = nextBand(null, percent);
    const { backend, page, bridge } = await running(() => ({ a: band, b: "ready", w: band }));
    expect(moodIntents(backend)).toEqual([["isane", "mood:ready"], ["emane", "mood:ready"]]);
    percent = 15;
    band = nextBand(band, percent);
    await seconds(bridge, page, 3);
    expect(moodIntents(backend).slice(2)).toEqual([["isane", "mood:low"], ["emane", "mood:low"]]);
    percent = 60;
    band = nextBand(band, percent);
    await seconds(bridge, page, 3);
    expect(moodIntents(backend).slice(4)).toEqual([["isane", "mood:reset"], ["emane", "mood:reset"]]);
  });

  it("sends the page's geometry once per change, and the click-through band of the stage", async () => {
    const { backend, page, bridge } = await running();
    await seconds(bridge, page, 2);
    expect(backend.calls.filter((c) => c.startsWith("stage:"))).toEqual(["stage:380"]);
    expect(page.invoked.filter(([c]) => c === "panel_world_hit")).toEqual([["panel_world_hit", { height: 20, rects: [] }]]);
    page.edge = { ...page.edge!, width: 300 };
    await seconds(bridge, page, 1);
    page.edge = { ...page.edge!, width: 300.0004 };
    await seconds(bridge, page, 1);
    expect(backend.calls.filter((c) => c.startsWith("stage:"))).toEqual(["stage:380", "stage:300"]);
    page.edge = { ...page.edge!, width: 300.01 };
    await seconds(bridge, page, 1);
    expect(backend.calls.filter((c) => c.startsWith("stage:"))).toEqual(["stage:380", "stage:300", "stage:300.01"]);
  });

  it("greets once when opened twice within four hours of one day", async () => {
    const { backend, page, bridge } = await running();
    const greets = () => backend.intents.filter(([, i]) => i === "greet");
    expect(greets()).toEqual([["emane", "greet"]]);
    expect(page.store.get(GREET_KEY)).toBe(String(page.t.now));
    page.visible = false;
    await seconds(bridge, page, 1);
    page.t.now += 3_600_000;
    page.visible = true;
    await seconds(bridge, page, 1);
    expect(greets()).toHaveLength(1);
    page.visible = false;
    await seconds(bridge, page, 1);
    page.t.now += 4 * 3_600_000;
    page.visible = true;
    await seconds(bridge, page, 1);
    expect(greets()).toHaveLength(2);
  });

  it("freezes the birds on a page with reduced motion and sends them no intents", async () => {
    const backend = fakeBackend();
    const page = fakePage();
    page.still = true;
    const bridge = new Bridge(backend, WORLD, page.env);
    await bridge.startNative(() => ({ a: "low", b: "low", w: "low" }));
    await seconds(bridge, page, 5);
    expect(backend.intents).toEqual([["isane", "motion:still"]]);
  });

  it("lets nobody-present birds sleep, polls at once on the first input, and keeps a woken bird awake three minutes", async () => {
    const { backend, page, bridge } = await running(undefined, { ...WORLD, awayBouts: null });
    page.idle = 200;
    await seconds(bridge, page, 62);
    const sleeps = () => backend.intents.filter(([, i]) => i === "sleep").map(([c]) => c);
    expect(sleeps().sort()).toEqual(["emane", "isane"]);
    // The engine reports a click that woke emane.
    backend.handlers.get("cats-event")!({ t: "clicked", cat: "emane", woke: true });
    await seconds(bridge, page, 2);
    // Its asked state was forgotten, so the next answer is the first: sit-idle.
    expect(backend.intents.at(-1)).toEqual(["emane", "sit-idle"]);
    await seconds(bridge, page, 170);
    expect(sleeps().filter((c) => c === "emane")).toHaveLength(1);
    page.t.now += CLICK_AWAKE_MS;
    await seconds(bridge, page, 2);
    expect(sleeps().filter((c) => c === "emane")).toHaveLength(2);
    // After an input while idle, the next step asks again.
    const polls = page.polls;
    page.idle = 0;
    page.watch!.input();
    await seconds(bridge, page, 1);
    expect(page.polls).toBe(polls + 1);
  });

  it("gives the director the time since the last pointer event as pointer idleness", async () => {
    const spy = vi.mocked(director.direct);
    const { page, bridge } = await running();
    await seconds(bridge, page, 30);
    page.watch!.input();
    await seconds(bridge, page, 5);
    const last = spy.mock.calls.at(-1)![2];
    expect(last.pointerIdleMs).toBe(5000);
  });

  // The room's state lists each brain's sidestep clips; an engine that says nothing counts both.
  const brains = (isane: string[], emane: string[]) => ({ running: true, stats: { brains: [{ cat: "isane", sidesteps: isane }, { cat: "emane", sidesteps: emane }] } });
  it.each([
    ["only isane steps", brains(["nihkubParemale"], []), 0.9, null, [["isane", "step:partner"]]],
    ["both step", brains(["nihkubParemale"], ["nihkubParemale"]), 0.9, null, [["emane", "step:partner"]]],
    ["the engine does not say", {}, 0.9, null, [["emane", "step:partner"]]],
    ["the pointer is on the side of a bird that cannot step", brains(["nihkubParemale"], []), 0.9, 0.8, []],
    ["the pointer is on isane's side", brains(["nihkubParemale"], []), 0.9, 0.2, [["isane", "step:toward:0.200"]]],
  ])("sends a due sidestep only to a bird that can step: %s", async (_, state, draw, pointer, sent) => {
    const backend = fakeBackend();
    backend.state = async () => state;
    const page = fakePage();
    page.env.random = () => draw;
    const bridge = new Bridge(backend, WORLD, page.env);
    expect(await bridge.startNative(() => ({ a: "ready", b: "ready", w: "ready" }))).toBe(true);
    await flush();
    // The first sidestep is due 90 to 240 s of seen time after the first step.
    for (let s = 0; s < 250; s++) {
      if (pointer !== null) page.watch!.pointer(pointer);
      page.idle = 0;
      await seconds(bridge, page, 1);
    }
    expect(backend.intents.filter(([, i]) => i.startsWith("step:"))).toEqual(sent);
  });

  it("hands every started clip to the clip sounds with its start frame", async () => {
    const { backend, page } = await running();
    backend.handlers.get("cats-event")!({ t: "started", cat: "isane", clip: "rahul", frame: 12 });
    backend.handlers.get("cats-event")!({ t: "queued", cat: "isane", clip: "elab" });
    expect(page.sounds[0]!.starts).toEqual([["isane", "rahul", 12]]);
  });
});

describe("Bridge sounds", () => {
  it("switches clip sounds and the purr by the sound setting and the strip's claim", async () => {
    const backend = fakeBackend();
    const page = fakePage();
    page.store.set(SOUND_KEY, "1");
    const bridge = new Bridge(backend, WORLD, page.env);
    await bridge.startNative(() => ({}));
    expect(page.sounds[0]).toMatchObject({ enabled: true, seen: true });
    expect(page.purrs[0]).toMatchObject({ enabled: true });
    page.soundListeners[0]!("strip");
    expect(page.purrs[0]!.enabled).toBe(false);
    expect(page.sounds[0]!.enabled).toBe(true);
    bridge.setNativeSound(false);
    expect(page.store.get(SOUND_KEY)).toBe("0");
    expect(page.sounds[0]!.enabled).toBe(false);
    // Switched on in another window.
    page.store.set(SOUND_KEY, "1");
    page.watch!.sound();
    expect(page.sounds[0]!.enabled).toBe(true);
    page.visible = false;
    bridge.step();
    expect(page.sounds[0]!.seen).toBe(false);
  });
});
