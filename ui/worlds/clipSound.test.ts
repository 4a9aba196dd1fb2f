import { describe, expect, it } from "vitest";
import { ClipSound, FADE_S, GAIN, type AudioBufferLike, type AudioContextLike, type SoundDeps } from "./clipSound";

interface Played {
  offset: number;
  stoppedAt: number | null;
  ramps: [number, number][];
}

// A context that records what starts and stops; decodes resolve when the test says so.
function fakeAudio(durations: Record<string, number>) {
  const played: Played[] = [];
  const sources: Played[] = [];
  const fetched: string[] = [];
  const waiting: (() => void)[] = [];
  let clock = 0;
  let closed = 0;
  const ctx: AudioContextLike = {
    state: "suspended",
    currentTime: 0,
    destination: {},
    resume: async () => {
      ctx.state = "running";
    },
    close: async () => {
      closed++;
    },
    decodeAudioData: (data) => new Promise<AudioBufferLike>((resolve) => waiting.push(() => resolve({ duration: durations[new TextDecoder().decode(data)]! }))),
    createBufferSource: () => {
      const p: Played = { offset: NaN, stoppedAt: null, ramps: [] };
      sources.push(p);
      return {
        buffer: null,
        connect: () => undefined,
        start(_when: number, offset: number) {
          p.offset = offset;
          played.push(p);
        },
        stop(when: number) {
          p.stoppedAt = when;
        },
      };
    },
    // The room makes a voice's gain right after its source, so the two pair up by index.
    createGain: () => {
      const p = sources[sources.length - 1]!;
      return {
        connect: () => undefined,
        gain: {
          value: 1,
          setValueAtTime: () => undefined,
          linearRampToValueAtTime(v: number, at: number) {
            p.ramps.push([v, at]);
          },
        },
      };
    },
  };
  const deps: SoundDeps = {
    makeContext: () => ctx,
    now: () => clock,
    fetch: async (url) => {
      fetched.push(url);
      const name = decodeURIComponent(url.split("/").pop()!.replace(".m4a", ""));
      return { ok: true, status: 200, arrayBuffer: async () => new TextEncoder().encode(name).buffer as ArrayBuffer };
    },
  };
  const settle = async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };
  const decodeAll = async () => {
    await settle();
    while (waiting.length) waiting.shift()!();
    await settle();
  };
  return { ctx, deps, played, fetched, decodeAll, tick: (s: number) => (clock += s), closedCount: () => closed };
}

describe("ClipSound", () => {
  it("plays only the newest of two quick starts for one bird, from the clip's own clock", async () => {
    const a = fakeAudio({ elab: 8, rahul: 5 });
    const s = new ClipSound("worlds-sounds/", true, true, a.deps);
    const first = s.start("isane", "elab", 0);
    const second = s.start("isane", "rahul", 30);
    a.tick(0.2);
    await a.decodeAll();
    await Promise.all([first, second]);
    expect(a.played).toHaveLength(1);
    // Picture 30 is one second into the clip, and the decode took 0.2 s more.
    expect(a.played[0]!.offset).toBeCloseTo(1 + 0.2, 6);
    expect(a.fetched).toEqual(["worlds-sounds/isane/elab.m4a", "worlds-sounds/isane/rahul.m4a"]);
    expect(s.state().voices).toEqual(["isane"]);
    expect(a.ctx.state).toBe("running");
  });

  it("keeps one voice per bird, and a new start fades the bird's sound out over 0.12 s", async () => {
    const a = fakeAudio({ elab: 8, rahul: 5 });
    const s = new ClipSound("b/", true, true, a.deps);
    const one = s.start("isane", "elab", 0);
    const two = s.start("emane", "elab", 0);
    await a.decodeAll();
    await Promise.all([one, two]);
    expect(a.played).toHaveLength(2);
    a.ctx.currentTime = 3;
    const three = s.start("isane", "rahul", 0);
    expect(a.played[0]!.ramps).toEqual([[0, 3 + FADE_S]]);
    expect(a.played[0]!.stoppedAt).toBeCloseTo(3 + FADE_S + 0.02, 9);
    expect(a.played[1]!.stoppedAt).toBeNull();
    await a.decodeAll();
    await three;
    expect(a.played).toHaveLength(3);
    expect(GAIN).toBe(0.8);
  });

  it.each([
    // At 30 pictures a second: 145 is 4.83 s, 140 is 4.67 s into a sound of 4.8 s.
    ["a start past the sound's end", 0, 145, 0],
    ["a start just inside its end", 0, 140, 1],
    ["a late answer pushing it past the end", 0.2, 140, 0],
  ])("plays nothing for %s", async (_, late, frame, count) => {
    const a = fakeAudio({ kuulatab: 4.8 });
    const s = new ClipSound("b/", true, true, a.deps);
    const p = s.start("emane", "kuulatab", frame);
    a.tick(late);
    await a.decodeAll();
    await p;
    expect(a.played).toHaveLength(count);
  });

  it.each([
    ["disabled", (s: ClipSound) => s.setEnabled(false)],
    ["unseen", (s: ClipSound) => s.setSeen(false)],
    ["reset", (s: ClipSound) => s.reset()],
  ])("stops everything and plays no pending sound once %s", async (_, act) => {
    const a = fakeAudio({ elab: 8 });
    const s = new ClipSound("b/", true, true, a.deps);
    const p = s.start("isane", "elab", 0);
    act(s);
    await a.decodeAll();
    await p;
    expect(a.played).toHaveLength(0);
  });

  it("reset forgets decoded sounds and closes the context; disabled starts fetch nothing", async () => {
    const a = fakeAudio({ elab: 8 });
    const s = new ClipSound("b/", true, true, a.deps);
    const p = s.start("isane", "elab", 0);
    await a.decodeAll();
    await p;
    s.reset();
    expect(a.closedCount()).toBe(1);
    const q = s.start("isane", "elab", 0);
    await a.decodeAll();
    await q;
    expect(a.fetched).toHaveLength(2);
    s.setEnabled(false);
    await s.start("isane", "elab", 0);
    expect(a.fetched).toHaveLength(2);
  });
});
