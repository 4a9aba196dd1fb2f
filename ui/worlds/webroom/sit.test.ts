import { beforeAll, describe, expect, it } from "vitest";
import { realRoom } from "./testdata/real";
import { Perch } from "./testdata/fakes";
import type { RoomPack } from "./load";
import type { CatClips } from "./sets";

let pack: RoomPack;
let sets: CatClips[];
beforeAll(async () => {
  ({ pack, sets } = await realRoom());
});

const ACTIONS = new Set(["haigutab", "hiirUle", "kuulatab", "loeb", "rahul", "sugamine", "tants", "tukub", "valvab", "nihkubParemale", "nihkubVasakule"]);

function perch(seed = 1, moods: string[] = []): Perch {
  const p = new Perch(pack, sets, 380, seed, moods);
  for (const [i, mood] of moods.entries()) p.birds[i]!.brain.intent(`mood:${mood}`);
  p.enter();
  return p;
}

const actionStarts = (p: Perch, cat?: string) =>
  p.events.filter((e) => e.t === "started" && ACTIONS.has(e.clip as string) && (!cat || e.cat === cat)).map((e) => ({ cat: e.cat, clip: e.clip as string, at: e.at as number }));
const queuedActions = (p: Perch, cat: string) => p.of(cat, "queued").filter((e) => e.kind === "action").map((e) => e.action as string);

describe("entering and breathing", () => {
  it("shows the rest clip at home and breathes through each bird's measured self junction", () => {
    const p = new Perch(pack, sets, 380, 3);
    for (const b of p.birds) b.brain.actionDue = 1e9;
    p.enter();
    const [isane, emane] = p.birds;
    expect(isane!.player.calls[0]).toMatchObject({ op: "play", clip: "elab", x: isane!.brain.layoutHomeX, facing: 1 });
    expect(emane!.player.calls[0]).toMatchObject({ op: "play", clip: "elab", facing: -1 });
    expect(p.of("isane", "started")[0]).toMatchObject({ clip: "elab", intent: "enter", appear: true });
    p.run(40);
    const breath = (cat: string) => p.of(cat, "queued").filter((e) => e.kind === "breathe" && e.after === "elab");
    expect(breath("isane").length).toBeGreaterThan(3);
    // Each breath cuts in where the world's self join says: after its out frame, into its in frame.
    for (const cat of ["isane", "emane"]) {
      const [out, into] = pack.tables.selfJoins[cat]!.elab!;
      for (const e of breath(cat)) expect(e).toMatchObject({ clip: "elab", atFrame: out + 1, from: into });
    }
    expect(actionStarts(p)).toEqual([]);
    // Every event names its bird and is one of the brain's kinds.
    const kinds = new Set(["started", "finished", "queued", "refused", "pose", "mood", "planned", "unavailable", "deferred", "clicked", "clickAnswer", "hoverLook", "front", "stepped", "rehomed", "error"]);
    for (const e of p.events) {
      expect(["isane", "emane"]).toContain(e.cat);
      expect(kinds).toContain(e.t);
    }
  });

  it("refuses a second entry", () => {
    const p = perch();
    p.birds[0]!.brain.enter();
    expect(p.of("isane", "error")).toMatchObject([{ error: "no rest clip, or no home" }]);
  });
});

describe("actions", () => {
  it.each([1, 2, 3])("starts the two birds' actions at least 1.5 s apart, naming the gap when it holds one back (seed %i)", (seed) => {
    const p = perch(seed, ["normal", "normal"]);
    p.run(600);
    const starts = p.events.filter((e) => e.t === "queued" && (e.kind === "action" || e.kind === "step")).map((e) => ({ cat: e.cat, at: e.startAt as number }));
    expect(new Set(starts.map((s) => s.cat))).toEqual(new Set(["isane", "emane"]));
    for (const a of starts) for (const b of starts) if (a.cat !== b.cat) expect(Math.abs(a.at - b.at)).toBeGreaterThanOrEqual(1.5);
    const refusals = p.events.filter((e) => e.t === "refused" && String(e.why).startsWith("other cat started "));
    expect(refusals.length).toBeGreaterThan(0);
    for (const r of refusals) expect(r.why).toMatch(/^other cat started \d+\.\d s before$/);
  });

  it("in a critical mood plays only the preferred actions and otherwise breathes", () => {
    const p = perch(5, ["critical", "critical"]);
    p.run(900);
    const played = (cat: string) => new Set(actionStarts(p, cat).map((s) => s.clip));
    expect(played("isane")).toEqual(new Set(["valvab"]));
    expect([...played("emane")].every((c) => ["valvab", "loeb"].includes(c))).toBe(true);
    expect(played("emane").size).toBeGreaterThan(0);
    const b = p.birds[0]!.brain;
    expect(b.intent("gag:rahul")).toBe(false);
    expect(p.of("isane", "unavailable").at(-1)).toMatchObject({ why: "not in mood critical" });
  });

  it("lets a preferred rare action play inside its gap, and keeps a rare one it does not prefer out of other moods", () => {
    const ready = perch(7);
    ready.run(300);
    expect(actionStarts(ready, "emane").filter((s) => s.clip === "haigutab").length).toBeGreaterThan(1);
    const low = perch(7, ["low", "low"]);
    low.run(900);
    expect(actionStarts(low, "emane").some((s) => s.clip === "haigutab")).toBe(false);
    expect(actionStarts(low, "emane").length).toBeGreaterThan(0);
  });

  it("leaves out a clip it was told is broken", () => {
    const p = new Perch(pack, sets, 380, 2);
    p.birds[0]!.brain.leaveOut("rahul");
    p.enter();
    p.run(300);
    expect(actionStarts(p, "isane").some((s) => s.clip === "rahul")).toBe(false);
    expect(p.birds[0]!.brain.report().leftOut).toEqual(["rahul"]);
  });

  it("plays the reset action when the limit comes back", () => {
    const p = perch(4, ["low", "low"]);
    p.run(20);
    p.birds[0]!.brain.intent("mood:reset");
    p.run(20);
    expect(p.birds[0]!.brain.mood).toBe("ready");
    expect(p.of("isane", "queued").filter((e) => e.kind === "action").at(-1)).toMatchObject({ action: "rahul" });
  });
});

describe("clicks and hovers", () => {
  it("walks the click ladder while clicks come within 20 s, and starts it again after a longer pause", () => {
    const p = perch(1);
    p.run(12);
    const b = p.birds[0]!.brain;
    const after: string[] = [];
    const click = (wait: number) => {
      const before = queuedActions(p, "isane").length;
      expect(b.intent("click")).toBe(true);
      p.run(wait);
      after.push(queuedActions(p, "isane")[before]!);
    };
    click(10);
    click(10);
    click(25);
    click(10);
    expect(after).toEqual(["hiirUle", "rahul", "tukub", "hiirUle"]);
    expect(p.of("isane", "clickAnswer").map((e) => e.step)).toEqual([1, 2, 3, 1]);
  });

  it("answers a hover with a look at most every 25 s and not within 8 s after a click", () => {
    const p = perch(1);
    p.run(12);
    const b = p.birds[1]!.brain;
    expect(b.intent("hover")).toBe(true);
    expect(p.of("emane", "hoverLook")).toHaveLength(1);
    p.run(10);
    expect(b.intent("hover")).toBe(false);
    p.run(20);
    b.intent("click");
    p.run(5);
    expect(b.intent("hover")).toBe(false);
    p.run(5);
    expect(b.intent("hover")).toBe(true);
  });
});

describe("a hover while a look is queued", () => {
  it("is dropped, so that the look plays once and nothing is refused after it", () => {
    const p = perch(1);
    p.run(12);
    const b = p.birds[1]!.brain;
    expect(b.intent("look")).toBe(true);
    const looks = () => p.of("emane", "queued").filter((e) => e.action === "hiirUle");
    for (let i = 0; i < 600 && looks().length === 0; i++) p.run(0.05);
    expect(looks()).toHaveLength(1);
    expect(b.intent("hover")).toBe(false);
    p.run(30);
    expect(p.of("emane", "refused").filter((e) => e.why === "no action fits now")).toEqual([]);
    expect(p.of("emane", "started").filter((e) => e.clip === "hiirUle")).toHaveLength(1);
  });
});

describe("the doze", () => {
  it("dozes in at the next measured junction, stays in the doze loop, and plays the wake clip at once", () => {
    const p = perch(1);
    p.run(10);
    const { brain, player } = p.birds[0]!;
    expect(brain.intent("sleep")).toBe(true);
    expect(p.of("isane", "planned").at(-1)).toMatchObject({ style: "sit", why: "lying down and back does not fit at this width" });
    expect(p.of("isane", "pose").at(-1)).toMatchObject({ pose: "sit-asleep" });
    p.run(20);
    const doze = p.of("isane", "queued").find((e) => e.kind === "doze")!;
    expect(doze).toMatchObject({ clip: "sitSleepIn", plan: ["sitSleep"] });
    const sitClip = sets[0]!.clip(doze.after as string)!;
    const out = sitClip.joins.sitSleepIn?.joinOut ?? sitClip.joinOut ?? sitClip.frames - 1;
    expect(doze.atFrame).toBe(out + 1);
    p.run(60);
    expect(player.current?.clip.name).toBe("sitSleep");
    const queues = player.calls.length;
    expect(brain.intent("wake")).toBe(true);
    expect(player.calls.slice(queues).filter((c) => c.op !== "rate")).toMatchObject([{ op: "cancel" }, { op: "queue", clip: "sitWake" }]);
    p.run(10);
    const started = p.of("isane", "started").map((e) => e.clip as string);
    expect(started.at(-2)).toBe("sitWake");
    expect(sets[0]!.clip(started.at(-1)!)!.startsIn).toBe("sit");
    expect(brain.sittingSleep).toBe(false);
  });

  it("a click wakes a sleeping bird", () => {
    const p = perch(1);
    p.run(5);
    const b = p.birds[1]!.brain;
    b.intent("sleep");
    p.run(40);
    expect(b.intent("click")).toBe(true);
    expect(p.of("emane", "clicked").at(-1)).toMatchObject({ asleep: true, woke: true });
    expect(b.want).toBe("sit-idle");
    p.run(15);
    expect(p.of("emane", "started").map((e) => e.clip)).toContain("sitWake");
  });
});

describe("sidesteps", () => {
  it("turns a step right at home into the step and the way back, as one plan", () => {
    const p = perch(1);
    p.run(12);
    const b = p.birds[0]!.brain;
    expect(b.intent("step:right")).toBe(true);
    p.run(10);
    const step = p.of("isane", "queued").find((e) => e.kind === "step");
    expect(step).toMatchObject({ clip: "nihkubParemale", route: ["nihkubParemale", "nihkubVasakule"], plan: ["nihkubVasakule"], asked: "right", dir: 1 });
    p.run(30);
    expect(p.of("isane", "stepped")).toHaveLength(1);
    expect(b.stepsDone).toBe(1);
  });

  it.each([
    ["a sleeping bird", (p: Perch) => p.birds[0]!.brain.intent("sleep"), "not now"],
  ])("refuses a step for %s", (_, setup, why) => {
    const p = perch(1);
    setup(p);
    expect(p.birds[0]!.brain.intent("step:left")).toBe(false);
    expect(p.of("isane", "unavailable").at(-1)).toMatchObject({ why });
  });
});

describe("intents", () => {
  it.each([
    ["bogus", false, "unknown intent"],
    ["exit", false, null],
    ["enter", false, null],
    ["room:off", true, null],
    ["gag:nosuch", false, "no such clip on this Linux machine"],
    ["gag:sitSleep", false, "not an action this cat plays from sitting"],
    ["gag:tukub", true, null],
    ["mood:unknown", true, null],
  ])("%s answers %s", (intent, accepted, why) => {
    const p = perch(1);
    const b = p.birds[0]!.brain;
    const before = p.of("isane", "unavailable").length;
    expect(b.intent(intent)).toBe(accepted);
    const un = p.of("isane", "unavailable").slice(before);
    if (why) expect(un).toMatchObject([{ why }]);
    else expect(un).toEqual([]);
  });

  it("a gag is played next", () => {
    const p = perch(1);
    p.run(12);
    p.birds[0]!.brain.intent("gag:tukub");
    p.run(10);
    expect(queuedActions(p, "isane").at(-1)).toBe("tukub");
  });

  it("asks the room to lay out again only when low is entered or left", () => {
    const p = new Perch(pack, sets, 380, 1);
    let layouts = 0;
    const b = p.birds[0]!.brain;
    (b.room as { onMoodChanged: () => void }).onMoodChanged = () => layouts++;
    p.enter();
    for (const m of ["normal", "low", "critical", "ready"]) b.intent(`mood:${m}`);
    expect(layouts).toBe(2);
    expect(p.of("isane", "mood").map((e) => e.mood)).toEqual(["normal", "low", "critical", "ready"]);
  });
});
