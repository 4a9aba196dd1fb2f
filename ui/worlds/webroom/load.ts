// Loads the room pack: room.json, the world's tables, and each bird's sprite, engine and
// measurement files into sheets. Every failure is one text; the room reports it as its start error.
import { buildSheet, PackFault, type Sheet, type SheetEntry } from "./sheet";
import { catTables, isObject, readWorldTables, type WorldTables } from "./worldTables";

export const ROOM_BASE = "worlds-room/";
export const PAIR_BIRD = "paar";

// The page's fetch, or a stand-in with the same shape.
export type Fetch = (url: string) => Promise<{ ok: boolean; status: number; json(): Promise<unknown> }>;

// Per-frame measurement rows of a clip (34 numbers each).
export type MeasureTables = Record<string, number[][]>;

export interface RoomBird {
  name: string;
  sheet: Sheet;
  tables: MeasureTables;
}

export interface RoomPack {
  world: string | null;
  roots: string[];
  files: Set<string>;
  tables: WorldTables;
  birds: RoomBird[];
  pair: RoomBird | null;
  pairError: string | null;
}

export type Loaded = { ok: true; pack: RoomPack } | { ok: false; error: string };

const phrase = (world: string | null) => (world ? `the ${world} world's` : "the cats'");
const texts = (x: unknown): string[] => (Array.isArray(x) ? x.filter((s): s is string => typeof s === "string" && s !== "") : []);

function measureTables(doc: unknown): MeasureTables {
  const out: MeasureTables = {};
  if (!isObject(doc) || !isObject(doc.tables)) return out;
  for (const [clip, rows] of Object.entries(doc.tables)) {
    const ok = Array.isArray(rows) && rows.every((r) => Array.isArray(r) && r.every((n) => typeof n === "number" && Number.isFinite(n)));
    if (ok) out[clip] = rows as number[][];
  }
  return out;
}

export async function loadRoomPack(pageWorld: string | null, fetch: Fetch, base = ROOM_BASE): Promise<Loaded> {
  const get = async (path: string): Promise<unknown> => {
    const url = base + path;
    let answer;
    try {
      answer = await fetch(url);
    } catch (e) {
      throw new PackFault(`${url}: ${e instanceof Error ? e.message : String(e)}`);
    }
    if (!answer.ok) throw new PackFault(`${url}: ${answer.status}`);
    try {
      return await answer.json();
    } catch {
      throw new PackFault(`${url}: not JSON`);
    }
  };
  try {
    const index = await get("room.json");
    if (!isObject(index)) throw new PackFault(`${base}room.json: not a JSON object`);
    const world = typeof index.world === "string" && index.world !== "" ? index.world : null;
    const wanted = pageWorld || null;
    if (world !== wanted) throw new PackFault(`the pack is ${phrase(world)}, this page is ${phrase(wanted)}`);
    const roots = texts(index.roots);
    const files = new Set(texts(index.files));

    let tables = catTables();
    let names = texts(index.cats);
    if (world) {
      const read = readWorldTables(await get("world.json"));
      if (typeof read === "string") throw new PackFault(read);
      tables = read;
      names = read.order;
      if (names.length === 0) throw new PackFault(`${base}world.json: no actors.order`);
    }

    const loadBird = async (name: string, birdRoots: string[]): Promise<RoomBird> => {
      const entries: SheetEntry[] = [];
      for (const root of birdRoots) {
        const dir = `${root}/${name}/`;
        if (!files.has(`${dir}sprite.json`)) continue;
        const entry: SheetEntry = { root, sprite: await get(`${dir}sprite.json`) };
        if (files.has(`${dir}engine.json`)) entry.engine = await get(`${dir}engine.json`);
        entries.push(entry);
      }
      if (entries.length === 0) throw new PackFault(`${name}: not in the room pack`);
      // The sheets are not in the files list; every bird has one.
      const measured = measureTables(await get(`sheets/${name}.json`));
      return { name, sheet: buildSheet(name, entries, birdRoots, files, tables.poseAliases), tables: measured };
    };

    const birds: RoomBird[] = [];
    for (const name of names) birds.push(await loadBird(name, roots));

    let pair: RoomBird | null = null;
    let pairError: string | null = null;
    const pairRoot = typeof index.pair === "string" ? index.pair : null;
    if (pairRoot && files.has(`${pairRoot}/${PAIR_BIRD}/sprite.json`)) {
      try {
        pair = await loadBird(PAIR_BIRD, [pairRoot]);
      } catch (e) {
        pairError = e instanceof Error ? e.message : String(e);
      }
    }
    return { ok: true, pack: { world, roots, files, tables, birds, pair, pairError } };
  } catch (e) {
    return { ok: false, error: e instanceof Error ? e.message : String(e) };
  }
}
