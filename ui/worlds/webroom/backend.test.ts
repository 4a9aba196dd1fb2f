import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { WebRoom, RETRY_MS, type Box, type PointerHandlers, type RoomEnv } from "./backend";
import { FakeRoomPlayer } from "./testdata/fakes";
import { fetchFiles, realRoom } from "./testdata/real";
import { loadRoomPack, type Loaded } from "./load";

beforeAll(async () => {
  await realRoom();
});
afterEach(() => {
  vi.useRealTimers();
});

interface Fake {
  env: RoomEnv;
  players: FakeRoomPlayer[];
  loads: number;
  clock: { t: number };
  pointer: PointerHandlers | null;
  layerShown: boolean[];
  release: (loaded: Loaded) => void;
}

const BOX: Box = { left: 10, top: 20, width: 400, height: 200 };

// A page with a layer box, a clock and fake players; the pack load can be held back.
function fakeEnv(hold = false, host = true): Fake {
  const f: Fake = { players: [], loads: 0, clock: { t: 50 }, pointer: null, layerShown: [], release: () => undefined } as unknown as Fake;
  let held: ((l: Loaded) => void) | null = null;
  f.release = (l) => held?.(l);
  f.env = {
    fetch: fetchFiles,
    now: () => f.clock.t,
    random: () => 0.5,
    dpr: () => 1,
    hasHost: () => host,
    makeLayer: () => ({ box: () => BOX, show: (on) => f.layerShown.push(on), attach: () => true, attached: () => true, remove: () => undefined }),
    makePlayer: (name, set, z, reports) => {
      const p = new FakeRoomPlayer(name, set, z, reports);
      f.players.push(p);
      return p;
    },
    listenPointer: (h) => {
      f.pointer = h;
      return () => (f.pointer = null);
    },
    load: (world, fetch, base) => {
      f.loads++;
      return hold ? new Promise((resolve) => (held = resolve)) : loadRoomPack(world, fetch, base);
    },
  };
  return f;
}

const EDGE = { left: 20, top: 180, width: 380, scale: 0 };
const settle = () => new Promise((r) => setTimeout(r, 5));

async function started(win?: string) {
  const f = fakeEnv();
  const room = new WebRoom({ world: "velutarn" }, f.env);
  expect((await room.start({ win })).ok).toBe(true);
  return { f, room };
}

// Runs the players picture by picture on the fake clock.
function run(f: Fake, room: WebRoom, seconds: number) {
  for (let i = 0; i < seconds * 60; i++) {
    f.clock.t += 1 / 60;
    for (const p of f.players) p.tick();
  }
  void room;
}

describe("WebRoom opening", () => {
  it("opens once for two starts at once, and both get the same answer", async () => {
    const f = fakeEnv();
    const room = new WebRoom({ world: "velutarn" }, f.env);
    const [a, b] = await Promise.all([room.start(), room.start()]);
    expect(f.loads).toBe(1);
    expect(a).toEqual(b);
    expect(a).toMatchObject({ ok: true, roots: ["1-oks"], cats: ["isane", "emane"] });
    expect(await room.start()).toEqual({ ok: true, already: true });
    expect(f.players.map((p) => p.z)).toEqual([2, 1]);
  });

  it.each([
    ["no host and no world", { world: null }, false, "no reading room (#room) on this page"],
    ["a pack of another world", { world: "kassid" }, true, "room pack: the pack is the velutarn world's, this page is the kassid world's"],
  ])("refuses to open with %s", async (_, options, host, error) => {
    const f = fakeEnv(false, host);
    const room = new WebRoom(options, f.env);
    expect(await room.start()).toEqual({ ok: false, error });
    expect(f.players).toEqual([]);
  });

  it("leaves nothing when stopped before the pack arrives", async () => {
    const f = fakeEnv(true);
    const room = new WebRoom({ world: "velutarn" }, f.env);
    const answer = room.start();
    await room.stop();
    f.release(await loadRoomPack("velutarn", fetchFiles));
    expect((await answer).ok).toBe(false);
    expect(f.players).toEqual([]);
    expect(await room.intent({ cat: "isane", intent: "click" })).toBe(-1);
  });
});

describe("WebRoom intents", () => {
  it("answers −1 before start, −4 for an unknown bird, and refuses pair requests with one report", async () => {
    const f = fakeEnv();
    const room = new WebRoom({ world: "velutarn" }, f.env);
    expect(await room.intent({ cat: "isane", intent: "click" })).toBe(-1);
    await room.start();
    expect(await room.intent({ cat: "kass", intent: "click" })).toBe(-4);
    expect(await room.intent({ cat: "isane", intent: "pair:a+b" })).toBe(-4);
    expect(await room.intent({ cat: "emane", intent: "pair:a+b" })).toBe(-4);
    const st = (await room.state()) as { events: { t: string; why?: string }[] };
    expect(st.events.filter((e) => e.t === "unavailable").map((e) => e.why)).toEqual(["no such cat", "no pair clips in the room pack"]);
    expect(await room.intent({ cat: "isane", intent: "bogus" })).toBe(-4);
    expect(await room.intent({ cat: "isane", intent: "room:on" })).toBe(0);
  });

  it("freezes and releases the room on motion intents", async () => {
    const { f, room } = await started();
    await room.stage(EDGE);
    expect(f.players.every((p) => !p.paused)).toBe(true);
    expect(await room.intent({ cat: "isane", intent: "motion:still" })).toBe(0);
    expect(f.players.every((p) => p.paused)).toBe(true);
    expect(((await room.state()) as { events: { t: string; why?: string }[] }).events.filter((e) => e.t === "state").at(-1)).toMatchObject({ running: false, why: "still" });
    await room.intent({ cat: "isane", intent: "motion:live" });
    expect(f.players.every((p) => !p.paused)).toBe(true);
  });
});

describe("WebRoom layout and running", () => {
  it("ignores a perch of 40 points or less and enters both birds at the first real one", async () => {
    const { f, room } = await started();
    await room.stage({ ...EDGE, width: 40 });
    expect(f.players.every((p) => p.current === null)).toBe(true);
    await room.stage({ ...EDGE, width: Number.NaN });
    expect(f.players.every((p) => p.current === null)).toBe(true);
    await room.stage(EDGE);
    expect(f.players.map((p) => p.current?.clip.name)).toEqual(["elab", "elab"]);
    const st = (await room.state()) as { stats: { window: { panel: number[]; faceToFace: boolean; facing: number[] }; foot: number[] } };
    expect(st.stats.window.panel).toEqual([10, 390]);
    expect(st.stats.window.faceToFace).toBe(true);
    expect(st.stats.window.facing).toEqual([1, -1]);
    expect(st.stats.foot).toEqual([160, 160]);
  });

  it("pauses both birds and puts them home unseen while hidden, and resumes when shown", async () => {
    const { f, room } = await started();
    await room.stage(EDGE);
    run(f, room, 2);
    await room.visible({ visible: false });
    expect(f.players.every((p) => p.paused)).toBe(true);
    const st = (await room.state()) as { events: { t: string; why?: string }[] };
    expect(st.events.filter((e) => e.t === "state").at(-1)).toMatchObject({ running: false, why: "page" });
    expect(room.hitRects()).toEqual([null, null]);
    await room.visible({ visible: true });
    expect(f.players.every((p) => !p.paused)).toBe(true);
  });

  it("holds no decoder before it first runs and while hidden, and shows again once both birds have a picture", async () => {
    const { f, room } = await started();
    expect(f.players.every((p) => p.suspended)).toBe(true);
    await room.stage(EDGE);
    expect(f.players.every((p) => !p.suspended)).toBe(true);
    for (const p of f.players) p.reports.firstPicture();
    expect(f.layerShown.at(-1)).toBe(true);
    run(f, room, 1);
    await room.visible({ visible: false });
    expect(f.players.every((p) => p.suspended && p.paused)).toBe(true);
    const st = (await room.state()) as { stats: { cats: { decoders: number }[]; window: { primed: boolean } } };
    expect(st.stats.cats.map((c) => c.decoders)).toEqual([0, 0]);
    await room.visible({ visible: true });
    expect(f.players.every((p) => !p.suspended && !p.paused)).toBe(true);
    expect(f.layerShown.at(-1)).toBe(false);
    f.players[0]!.reports.firstPicture();
    expect(f.layerShown.at(-1)).toBe(false);
    f.players[1]!.reports.firstPicture();
    expect(f.layerShown.at(-1)).toBe(true);
  });

  it("counts the birds' pictures without an animation loop of its own", async () => {
    const { f, room } = await started();
    await room.stage(EDGE);
    const raf = vi.fn();
    vi.stubGlobal("requestAnimationFrame", raf);
    run(f, room, 2);
    vi.unstubAllGlobals();
    expect(raf).not.toHaveBeenCalled();
    const st = (await room.state()) as { stats: { window: { pictures: number; faceChecks: number } } };
    expect(st.stats.window.pictures).toBeGreaterThan(100);
    expect(st.stats.window.faceChecks).toBe(st.stats.window.pictures);
  });

  it("shows the layer only once both first pictures are up, or after 5 s", async () => {
    const { f, room } = await started();
    await room.stage(EDGE);
    expect(f.layerShown.at(-1)).toBe(false);
    f.players[0]!.reports.firstPicture();
    expect(f.layerShown.at(-1)).toBe(false);
    f.clock.t += 5;
    run(f, room, 0.2);
    await new Promise((r) => setTimeout(r, 150));
    expect(f.layerShown.at(-1)).toBe(true);
  });

  it("gives hit rectangles in page pixels that follow each bird", async () => {
    const { f, room } = await started();
    await room.stage(EDGE);
    const rects = room.hitRects();
    expect(rects.every((r) => r !== null)).toBe(true);
    const [a, b] = rects as { x: number; y: number; w: number; h: number }[];
    expect(a!.x).toBeGreaterThanOrEqual(BOX.left + 10);
    expect(a!.x + a!.w).toBeLessThan(b!.x + b!.w);
    expect(a!.y).toBeLessThan(EDGE.top);
    expect(a!.h).toBeGreaterThan(0);
    f.players[0]!.shift(15);
    expect(room.hitRects()[0]!.x).toBeCloseTo(a!.x + 15, 6);
  });

  it("answers a click on a bird's picture and nothing between the birds", async () => {
    const { f, room } = await started();
    await room.stage(EDGE);
    const [a] = room.hitRects() as { x: number; y: number; w: number; h: number }[];
    f.pointer!.down(a!.x + a!.w / 2, a!.y + a!.h / 2, 0);
    f.pointer!.down(BOX.left + 200, BOX.top + 5, 0);
    f.pointer!.down(a!.x + a!.w / 2, a!.y + a!.h / 2, 2);
    const st = (await room.state()) as { events: { t: string; cat: string }[] };
    expect(st.events.filter((e) => e.t === "clicked")).toEqual([{ t: "clicked", cat: "isane" }]);
  });
});

describe("WebRoom resting pointer", () => {
  it("answers a pointer resting near a bird with a hover after 700 ms, and nothing when it moved away", async () => {
    const { f, room } = await started();
    await room.stage(EDGE);
    vi.useFakeTimers();
    const [, b] = room.hitRects() as { x: number; y: number; w: number; h: number }[];
    f.pointer!.move(b!.x + b!.w / 2, b!.y + b!.h / 2);
    vi.advanceTimersByTime(600);
    f.pointer!.leave();
    vi.advanceTimersByTime(600);
    const hovers = async () => ((await room.state()) as { events: { t: string; cat: string }[] }).events.filter((e) => e.t === "hover");
    expect(await hovers()).toEqual([]);
    f.pointer!.move(b!.x + b!.w / 2, b!.y + b!.h / 2);
    f.pointer!.move(b!.x + b!.w / 2 + 1, b!.y + b!.h / 2);
    vi.advanceTimersByTime(710);
    expect(await hovers()).toEqual([{ t: "hover", cat: "emane" }]);
  });
});

describe("WebRoom events", () => {
  it.each([
    [undefined, "cats-event", "cats-event-strip"],
    ["strip", "cats-event-strip", "cats-event"],
  ])("a room started with window %s delivers under %s only", async (win, heard, unheard) => {
    const { room } = await started(win);
    const got: string[] = [];
    const other: string[] = [];
    room.listen(heard, (e) => got.push((e as { t: string }).t));
    room.listen(unheard, (e) => other.push((e as { t: string }).t));
    await room.stage(EDGE);
    expect(got).toEqual([]);
    await settle();
    expect(got).toContain("started");
    expect(other).toEqual([]);
  });

  it("retries a clip whose decoder failed once, and leaves it out after a second failure", async () => {
    const { f, room } = await started();
    await room.stage(EDGE);
    vi.useFakeTimers();
    const p = f.players[0]!;
    p.reports.failed("rahul", "decode failed (3: bad frame)");
    vi.advanceTimersByTime(RETRY_MS + 10);
    expect(p.retried).toEqual(["rahul"]);
    p.reports.failed("rahul", "decode failed (3: bad frame)");
    vi.advanceTimersByTime(RETRY_MS + 10);
    expect(p.retried).toEqual(["rahul"]);
    const st = (await room.state()) as { stats: { cats: { leftOut: string[] }[]; brains: { leftOut: string[] }[] }; events: { t: string; retry?: boolean }[] };
    expect(st.stats.cats[0]!.leftOut).toEqual(["rahul"]);
    expect(st.stats.brains[0]!.leftOut).toEqual(["rahul"]);
    expect(st.events.filter((e) => e.t === "error").map((e) => e.retry)).toEqual([true, false]);
  });

  it("stops everything: players disposed, state not running", async () => {
    const { f, room } = await started();
    await room.stage(EDGE);
    expect(await room.stop()).toBeNull();
    expect(f.players.every((p) => p.disposed)).toBe(true);
    expect(f.pointer).toBeNull();
    expect(await room.state()).toEqual({ running: false });
  });
});
