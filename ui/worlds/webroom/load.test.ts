import { describe, expect, it } from "vitest";
import { loadRoomPack, type Fetch } from "./load";
import { birdClips, engine, fetchOf, roomFiles, roomIndex, sheetDoc, sprite } from "./testdata/room";

async function load(edit: (files: Map<string, unknown>) => void = () => {}, index: Record<string, unknown> = {}, world: string | null = "velutarn") {
  const files = roomFiles();
  edit(files);
  files.set("room.json", roomIndex(files, index));
  return loadRoomPack(world, fetchOf(files));
}

async function errorOf(edit: (files: Map<string, unknown>) => void, index: Record<string, unknown> = {}, world: string | null = "velutarn") {
  const r = await load(edit, index, world);
  return r.ok ? "loaded" : r.error;
}

describe("loading the room pack", () => {
  it("loads the two birds in the world's order with their tables", async () => {
    const r = await load();
    if (!r.ok) throw new Error(r.error);
    expect(r.pack.birds.map((b) => b.name)).toEqual(["isane", "emane"]);
    expect(r.pack.world).toBe("velutarn");
    expect(r.pack.tables.isSet).toBe(true);
    const isane = r.pack.birds[0]!;
    expect(isane.sheet.clips.elab?.file).toBe("1-oks/isane/elab.webm");
    expect(isane.sheet.clips.elab?.premultiplied).toBe(true);
    expect(isane.tables.elab).toHaveLength(20);
    expect(r.pack.pair).toBeNull();
    expect(r.pack.pairError).toBeNull();
  });

  it.each<[string, (f: Map<string, unknown>) => void, Record<string, unknown>, string | null, string]>([
    ["a cats' pack on the bird page", () => {}, { world: "kassid" }, "velutarn", "the pack is the kassid world's, this page is the velutarn world's"],
    ["a pack without world on the bird page", () => {}, { world: undefined }, "velutarn", "the pack is the cats', this page is the velutarn world's"],
    ["an empty world name", () => {}, { world: "" }, "velutarn", "the pack is the cats', this page is the velutarn world's"],
    ["the bird pack on a cats' page", () => {}, {}, null, "the pack is the velutarn world's, this page is the cats'"],
    ["no world.json", (f) => f.delete("world.json"), {}, "velutarn", "worlds-room/world.json: 404"],
    ["world.json as a list", (f) => f.set("world.json", []), {}, "velutarn", "world.json: not a JSON object"],
    ["world.json without a name", (f) => f.set("world.json", { actors: { order: ["isane"] } }), {}, "velutarn", "world.json: no world name (or the cats': they need none)"],
    ["world.json of the cats", (f) => f.set("world.json", { world: "kassid" }), {}, "velutarn", "world.json: no world name (or the cats': they need none)"],
    ["no actors.order", (f) => f.set("world.json", { world: "velutarn", actors: { order: ["", 3] } }), {}, "velutarn", "worlds-room/world.json: no actors.order"],
    ["a bird without sprite.json", (f) => f.delete("1-oks/emane/sprite.json"), {}, "velutarn", "emane: not in the room pack"],
    ["a sprite without clips", (f) => f.set("1-oks/isane/sprite.json", { width: 1, height: 1, footRow: 1 }), {}, "velutarn", "1-oks/isane/sprite.json: no clips"],
    ["a sprite without footRow", (f) => f.set("1-oks/isane/sprite.json", { ...sprite(birdClips()), footRow: undefined }), {}, "velutarn", "isane/sprite.json: width/height/footRow"],
    ["a rootPx of the wrong length", (f) => f.set("1-oks/emane/engine.json", engine(birdClips(), { rahul: [0, 0, 0] })), {}, "velutarn", "emane/rahul: engine.json rootPx has 3 entries, the clip 12 frames"],
    ["a clip without fps", (f) => f.set("1-oks/isane/sprite.json", sprite({ ...birdClips(), rahul: { frames: 12, fps: undefined } })), {}, "velutarn", "isane/rahul: frames/fps"],
    ["a clip of 0 frames", (f) => {
      const { rahul: _, ...others } = birdClips();
      f.set("1-oks/isane/sprite.json", sprite({ ...others, rahul: { frames: 0 } }));
      f.set("1-oks/isane/engine.json", engine(others));
    }, {}, "velutarn", "isane/rahul: frames/fps"],
    ["a sheet that is not JSON", (f) => f.set("sheets/isane.json", undefined), {}, "velutarn", "worlds-room/sheets/isane.json: not JSON"],
    ["a missing sheet", (f) => f.delete("sheets/emane.json"), {}, "velutarn", "worlds-room/sheets/emane.json: 404"],
  ])("fails on %s", async (_name, edit, index, world, text) => {
    expect(await errorOf(edit, index, world)).toBe(text);
  });

  it("refuses a room.json that is no object", async () => {
    const files = new Map<string, unknown>([["room.json", ["1-oks"]]]);
    expect(await loadRoomPack("velutarn", fetchOf(files))).toEqual({ ok: false, error: "worlds-room/room.json: not a JSON object" });
  });

  it("reports a fetch that throws with its address", async () => {
    const failing: Fetch = async () => {
      throw new Error("network down");
    };
    expect(await loadRoomPack("velutarn", failing)).toEqual({ ok: false, error: "worlds-room/room.json: network down" });
  });

  it("leaves out a clip whose video is not listed, and leaves a clip without a table unmeasured", async () => {
    const files = roomFiles();
    files.set("sheets/emane.json", sheetDoc(birdClips(), ["kuulatab"]));
    const index = roomIndex(files);
    index.files = (index.files as string[]).filter((p) => p !== "1-oks/isane/tants.webm");
    files.set("room.json", index);
    const r = await loadRoomPack("velutarn", fetchOf(files));
    if (!r.ok) throw new Error(r.error);
    expect(r.pack.birds[0]!.sheet.clips.tants).toBeUndefined();
    expect(r.pack.birds[1]!.sheet.clips.tants).toBeDefined();
    expect(r.pack.birds[1]!.sheet.clips.kuulatab).toBeDefined();
    expect(r.pack.birds[1]!.tables.kuulatab).toBeUndefined();
  });

  it("fetches engine.json only when the files list it, and every bird's sheet", async () => {
    const files = roomFiles();
    files.delete("1-oks/emane/engine.json");
    files.set("room.json", roomIndex(files));
    expect((files.get("room.json") as { files: string[] }).files.some((p) => p.startsWith("sheets/"))).toBe(false);
    const fetch = fetchOf(files);
    const r = await loadRoomPack("velutarn", fetch);
    if (!r.ok) throw new Error(r.error);
    expect(fetch.asked.filter((u) => u.includes("emane"))).toEqual(["worlds-room/1-oks/emane/sprite.json", "worlds-room/sheets/emane.json"]);
    expect(r.pack.birds[1]!.tables.elab).toHaveLength(20);
    expect(r.pack.birds[1]!.sheet.clips.elab?.premultiplied).toBe(false);
  });

  it("loads the cats' pack by its listed cats, with the built-in tables", async () => {
    const r = await load((f) => f.delete("world.json"), { world: undefined, cats: ["emane"] }, null);
    if (!r.ok) throw new Error(r.error);
    expect(r.pack.birds.map((b) => b.name)).toEqual(["emane"]);
    expect(r.pack.tables.isSet).toBe(false);
  });

  it("keeps a failing pair sheet as the pair error without failing the pack", async () => {
    const broken = await load((f) => {
      f.set("2-paar/paar/sprite.json", { width: 1 });
      f.set("sheets/paar.json", sheetDoc({}));
    }, { pair: "2-paar" });
    if (!broken.ok) throw new Error(broken.error);
    expect(broken.pack.pair).toBeNull();
    expect(broken.pack.pairError).toBe("2-paar/paar/sprite.json: no clips");
    const noSheet = await load((f) => f.set("2-paar/paar/sprite.json", sprite({ koos: { frames: 4 } })), { pair: "2-paar" });
    expect(noSheet.ok && noSheet.pack.pairError).toBe("worlds-room/sheets/paar.json: 404");

    const good = await load((f) => {
      f.set("2-paar/paar/sprite.json", sprite({ koos: { frames: 4 } }));
      f.set("sheets/paar.json", sheetDoc({ koos: { frames: 4 } }));
    }, { pair: "2-paar" });
    if (!good.ok) throw new Error(good.error);
    expect(good.pack.pair?.sheet.clips.koos?.file).toBe("2-paar/paar/koos.webm");
    expect(good.pack.pair?.tables.koos).toHaveLength(4);
  });
});
