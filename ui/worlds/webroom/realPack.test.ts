// The generated room and world packs, read through the loader as the page reads them. Skipped in
// a tree that does not hold the generated files yet.
import { existsSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { describe, expect, it } from "vitest";
import { loadRoomPack } from "./load";
import { CatClips } from "./sets";
import { entryFrame, exitFrame } from "./sheet";
import { MIN_FPS } from "./sit";
import { routeHome, safeSet, sidesteps, stepDirection } from "./worldRoute";
import { packFaults } from "../pack";
import { knownIdsOf } from "../catalogue";
import { VELUTARN_CATALOGUE } from "../catalogues/velutarn";
import { CLIP_FPS } from "../clipSound";
import { fetchFiles, OUT } from "./testdata/real";

const present = existsSync(`${OUT}worlds-room/room.json`);

describe.skipIf(!present)("the generated packs", () => {
  it("load both birds with every clip measured and the sets the world expects", async () => {
    const r = await loadRoomPack("velutarn", fetchFiles);
    if (!r.ok) throw new Error(r.error);
    expect(r.pack.birds.map((b) => b.name)).toEqual(["isane", "emane"]);
    const [isane, emane] = r.pack.birds.map((b) => new CatClips(b.name, b.sheet, r.pack.tables, b.tables));
    for (const set of [isane!, emane!]) {
      expect(Object.keys(set.byName).filter((c) => !set.measured(c))).toEqual([]);
      expect(set.restRef?.name).toBe("elab");
      expect(set.looks.map((c) => c.name)).toEqual(["hiirUle"]);
      expect(set.sitBreaths.map((c) => c.name)).toEqual(["elab"]);
      expect(set.doze).not.toBeNull();
    }
    expect(isane!.sitIdles.map((c) => c.name)).toEqual(["kuulatab", "rahul", "sugamine", "tants", "tukub", "valvab"]);
    expect(emane!.sitIdles.map((c) => c.name)).toEqual(["haigutab", "kuulatab", "loeb", "rahul", "sugamine", "tants", "valvab"]);
    const elab = isane!.clip("elab")!;
    expect([exitFrame(r.pack.tables, "isane", elab, elab), entryFrame(r.pack.tables, "isane", elab, elab)]).toEqual([230, 6]);
    const elabB = emane!.clip("elab")!;
    expect([exitFrame(r.pack.tables, "emane", elabB, elabB), entryFrame(r.pack.tables, "emane", elabB, elabB)]).toEqual([229, 4]);
    const right = isane!.clip("nihkubParemale")!;
    expect(sidesteps(isane!).map((c) => c.name)).toEqual(["nihkubParemale", "nihkubVasakule"]);
    expect([stepDirection(right, 1), stepDirection(right, -1)]).toEqual([1, -1]);
    expect(routeHome(isane!, right)?.name).toBe("nihkubVasakule");
    expect(routeHome(isane!, elab)).toBeNull();
    for (const set of [isane!, emane!]) expect(safeSet(set).has("elab")).toBe(true);
  });

  it("run every clip at the rate its sound is played on, and let the room play each of them", async () => {
    const r = await loadRoomPack("velutarn", fetchFiles);
    if (!r.ok) throw new Error(r.error);
    for (const b of r.pack.birds) {
      for (const clip of Object.values(b.sheet.clips)) {
        expect(clip.fps, `${b.name}/${clip.name}`).toBe(CLIP_FPS);
        // The room takes a clip under its least rate only when the world lists it.
        if (clip.fps < MIN_FPS) expect(r.pack.tables.allowed24, `${b.name}/${clip.name}`).toContain(clip.name);
      }
    }
  });

  it("hold a world pack manifest without faults whose behaviours are the catalogue's ids", async () => {
    const manifest = JSON.parse(await readFile(`${OUT}worlds/velutarn-maailm/manifest.json`, "utf8"));
    expect(packFaults(manifest)).toEqual([]);
    const ids = (manifest.behaviours as { id: string }[]).map((b) => b.id).sort();
    expect(ids).toEqual([...knownIdsOf(VELUTARN_CATALOGUE)].sort());
  });
});
