import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { FakeNode } from "../testdata/fakeNode";
import { PACK_KEY, STAGE_KEY } from "./host";
import { createWorldStripRoom, roomEdge, roomSize, type RoomScene, type StripRoomEnv } from "./stripRoom";
import { WORLD, type WorldDef } from "./world";

const MANIFEST = JSON.parse(readFileSync(new URL("../../assets/world/out/worlds/velutarn-maailm/manifest.json", import.meta.url), "utf8"));
const CLIP_PACK = {
  schemaVersion: 1, id: "clips", version: "1", displayName: "Clips", rendering: "vector", stage: { width: 300, height: 200 },
  actors: [{ id: "a", name: "One" }], clips: { sit: { ms: 1000, vp9: "sit.webm" } }, perActor: { a: { still: "a.png", poses: { neutral: "sit" } } },
};
const { stages: _stages, backdrop: _backdrop, ...STAGELESS } = MANIFEST;

// An element as the room uses it: attributes, a style, children, and a box from its own style.
class El extends FakeNode {
  id = "";
  className = "";
  style: Record<string, string> = {};
  attrs = new Map<string, string>();
  setAttribute(k: string, v: string) {
    this.attrs.set(k, v);
  }
  getBoundingClientRect() {
    return { left: 12, top: 30, width: parseFloat(this.style.width ?? "0"), height: parseFloat(this.style.height ?? "0") };
  }
}

function rig(opts: { stored?: Record<string, string>; manifest?: unknown; world?: WorldDef } = {}) {
  const store = new Map(Object.entries(opts.stored ?? {}));
  const asked: string[] = [];
  const warned: string[] = [];
  const scene: string[] = [];
  let storage: ((key: string | null) => void) | null = null;
  const env: StripRoomEnv = {
    storage: { get: (k) => store.get(k) ?? null },
    loadJson: async (path) => {
      asked.push(path);
      if (opts.manifest === "fail") throw new Error("status 404");
      return opts.manifest ?? MANIFEST;
    },
    warn: (...args) => void warned.push(args.join(" ")),
    createElement: () => new El() as unknown as HTMLElement,
    makeScene: (host, pack, base): RoomScene => {
      scene.push(`make ${(host as unknown as El).className} ${base}`);
      return {
        mountBack: () => void scene.push("back"),
        show: (wanted) => {
          const stage = pack.stages?.find((s) => s.id === wanted) ?? pack.stages?.[0] ?? null;
          scene.push(`show ${stage?.id}`);
          return stage;
        },
        mountFront: () => void scene.push("front"),
        destroy: () => void scene.push("destroy"),
      };
    },
    watchStorage: (on) => {
      storage = on;
      return () => (storage = null);
    },
  };
  return {
    env, store, asked, warned, scene,
    make: (width: number) => createWorldStripRoom(width, env, opts.world ?? WORLD),
    storageEvent: (key: string) => storage?.(key),
    watching: () => storage !== null,
  };
}

describe("the strip's room band", () => {
  it.each([
    // meter width, perch row: the room's width, height and birds' layer
    [200, 0.55, { width: 280, height: 158, birds: 87 }],
    [280, 0.55, { width: 280, height: 158, birds: 87 }],
    [400, 0.5592, { width: 400, height: 225, birds: 126 }],
  ])("lays out a %s px meter on the 380 by 214 stage", (meter, perch, want) => {
    expect(roomSize(meter, { width: 380, height: 214 }, perch)).toEqual(want);
  });

  it.each([
    ["a laid-out picture", { left: 10, top: 5, width: 380, height: 214 }, { left: 10, top: 5 + 0.55 * 214, width: 380, scale: (0.41121 * 214) / 380 }],
    ["a picture under 40 px wide", { left: 0, top: 0, width: 39, height: 30 }, null],
    ["a picture without height", { left: 0, top: 0, width: 300, height: 0 }, null],
    ["a picture not measured", { left: 0, top: 0, width: Number.NaN, height: Number.NaN }, null],
  ])("gives the perch line of %s", (_, box, want) => {
    const edge = roomEdge(box, 0.55, 0.41121);
    if (want === null) expect(edge).toBeNull();
    else {
      expect(edge!.left).toBe(want.left);
      expect(edge!.top).toBeCloseTo(want.top, 9);
      expect(edge!.width).toBe(want.width);
      expect(edge!.scale).toBeCloseTo(want.scale, 9);
    }
  });

  it("builds the picture with its stage scenery and the birds' layer over the perch line", async () => {
    const r = rig({ stored: { [STAGE_KEY]: "talveaed" } });
    const room = (await r.make(300))!;
    expect(r.asked).toEqual(["worlds/velutarn-maailm/manifest.json"]);
    expect(r.scene).toEqual(["make w-stage worlds/velutarn-maailm/", "back", "show talveaed", "front"]);
    const picture = room.picture as unknown as El;
    const birds = room.birds as unknown as El;
    expect([picture.id, picture.className, picture.attrs.get("aria-hidden")]).toEqual(["swroom", "w-world", "true"]);
    expect(picture.children.map((c) => c.className)).toEqual(["w-stage"]);
    expect(birds.id).toBe("swroom-cats");
    expect(room.stage()).toBe("talveaed");
    expect(room.height()).toBe(169);
    expect([picture.style.width, picture.style.height, birds.style.height]).toEqual(["300px", "169px", "95px"]);
    const edge = room.edgeOf()!;
    expect(edge.top).toBeCloseTo(30 + 0.5592 * 169, 9);
    expect(edge.scale).toBeCloseTo((0.41121 * 169) / 300, 9);
  });

  it("follows the meter's width by half a pixel or more, never under 40 px", async () => {
    const room = (await rig().make(300))!;
    const width = () => (room.picture as unknown as El).style.width;
    room.setWidth(300.4);
    expect(width()).toBe("300px");
    room.setWidth(420);
    expect([width(), room.height()]).toEqual(["420px", 237]);
    room.setWidth(30);
    expect(width()).toBe("420px");
    room.setWidth(250);
    expect([width(), room.height()]).toEqual(["280px", 158]);
  });

  it("shows the stage another page chose and lays out for its perch line", async () => {
    const r = rig();
    const room = (await r.make(380))!;
    const birds = room.birds as unknown as El;
    expect([room.stage(), birds.style.height]).toEqual(["loodus", "118px"]);
    r.store.set(STAGE_KEY, "talveaed");
    r.storageEvent("world.sound");
    expect(room.stage()).toBe("loodus");
    r.storageEvent(STAGE_KEY);
    expect([room.stage(), birds.style.height]).toEqual(["talveaed", "120px"]);
    room.destroy();
    expect(r.watching()).toBe(false);
    expect(r.scene.at(-1)).toBe("destroy");
  });

  it.each([
    ["an unknown pack id", { [PACK_KEY]: "../../etc" }],
    ["the birds switched off on the popover", { [PACK_KEY]: "off" }],
  ])("takes the world's first pack for %s", async (_, stored) => {
    const r = rig({ stored });
    expect(await r.make(300)).not.toBeNull();
    expect(r.asked).toEqual(["worlds/velutarn-maailm/manifest.json"]);
  });

  it("takes the pack world.pack names when the world has it", async () => {
    const world: WorldDef = { ...WORLD, packs: ["velutarn-maailm", "velutarn-talv"] };
    const r = rig({ stored: { [PACK_KEY]: "velutarn-talv" }, world });
    await r.make(300);
    expect(r.asked).toEqual(["worlds/velutarn-talv/manifest.json"]);
  });

  it.each([
    ["a failed fetch", "fail", null],
    ["a manifest with faults", { schemaVersion: 2 }, /^world pack refused: .+; .+/],
    ["a pack that is no world", CLIP_PACK, /^world pack refused: not a world pack$/],
    ["a world without stages", STAGELESS, null],
  ])("gives no room after %s", async (_, manifest, warning) => {
    const r = rig({ manifest });
    expect(await r.make(300)).toBeNull();
    expect(r.scene).toEqual([]);
    if (warning) expect(r.warned).toEqual([expect.stringMatching(warning)]);
    else expect(r.warned).toEqual([]);
  });
});
