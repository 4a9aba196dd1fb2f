// The looks a world brings to the pages. The bird world lists only "classic", which adds nothing
// to the page: the look operations clear the room-look marks and report no room.
export const LOOKS = ["classic"] as const;
export type Look = (typeof LOOKS)[number];
// A sitting bird's height in points; the strip's edge band is sized from it.
export const SIT_HEIGHT = 130;

export function normalLook(v: unknown): Look {
  return LOOKS.includes(v as Look) ? (v as Look) : "classic";
}

type Root = { removeAttribute(name: string): void };

export function applyWorld(_look: Look, _dark: boolean, _where: "panel" | "strip", _plain = false, root: Root = document.documentElement): void {
  root.removeAttribute("data-world");
  root.removeAttribute("data-surface");
}

export function setRoomWorld(root: Root = document.documentElement): void {
  applyWorld("classic", false, "panel", false, root);
}

export function setRoomPlain(root: Root = document.documentElement): void {
  applyWorld("classic", false, "panel", true, root);
}

export function roomData(_leastLeft: number | null): void {
  // The classic look draws no room, so it has nothing to show the level on.
}

export function roomHeight(): number {
  return 0;
}
