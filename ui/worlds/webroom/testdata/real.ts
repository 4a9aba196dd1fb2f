// The generated room pack from assets/world/out, read through the loader as the page reads it.
import { readFile } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import { loadRoomPack, type Fetch, type RoomPack } from "../load";
import { CatClips } from "../sets";

export const OUT = fileURLToPath(new URL("../../../../assets/world/out/", import.meta.url));

export const fetchFiles: Fetch = async (url) => {
  try {
    const text = await readFile(OUT + url, "utf8");
    return { ok: true, status: 200, json: async () => JSON.parse(text) };
  } catch {
    return { ok: false, status: 404, json: async () => null };
  }
};

let cached: Promise<{ pack: RoomPack; sets: CatClips[] }> | null = null;

export function realRoom(): Promise<{ pack: RoomPack; sets: CatClips[] }> {
  cached ??= (async () => {
    const r = await loadRoomPack("velutarn", fetchFiles);
    if (!r.ok) throw new Error(r.error);
    return { pack: r.pack, sets: r.pack.birds.map((b) => new CatClips(b.name, b.sheet, r.pack.tables, b.tables)) };
  })();
  return cached;
}
