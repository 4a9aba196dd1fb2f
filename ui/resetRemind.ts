// Which window resets to tell the user about. Pure: the caller keeps the upcoming map for the
// page's life and the seen record in the settings.
export const RECENT_MS = 3_600_000;
export const KEEP_MS = 604_800_000;
export const SAME_WINDOW_MS = 14_400_000;

export interface RemindCell {
  id: string;
  label: string;
  reset: number | null | undefined;
  left: number;
}

export interface DueReset {
  id: string;
  label: string;
  reset: number;
}

export function dueResets(
  cells: readonly RemindCell[],
  upcoming: Map<string, number>,
  seen: Record<string, unknown>,
  now: number,
): DueReset[] {
  const out: DueReset[] = [];
  const tell = (cell: RemindCell, reset: number) => {
    const last = seen[cell.id];
    if (typeof last === "number" && reset - last < SAME_WINDOW_MS) return;
    seen[cell.id] = reset;
    out.push({ id: cell.id, label: cell.label, reset });
  };
  for (const cell of cells) {
    const ahead = upcoming.get(cell.id);
    if (ahead !== undefined && ahead <= now) {
      upcoming.delete(cell.id);
      tell(cell, ahead);
    }
    const reset = cell.reset;
    if (reset === null || reset === undefined || !Number.isFinite(reset)) continue;
    if (reset > now) {
      if (cell.left < 100) upcoming.set(cell.id, reset);
      else upcoming.delete(cell.id);
    } else if (cell.left < 100 && now - reset <= RECENT_MS) {
      tell(cell, reset);
    }
  }
  return out;
}

// Drops entries that are no times or older than a week; true when anything went.
export function pruneSeen(seen: Record<string, unknown>, now: number): boolean {
  let dropped = false;
  for (const [id, at] of Object.entries(seen)) {
    if (typeof at !== "number" || now - at > KEEP_MS) {
      delete seen[id];
      dropped = true;
    }
  }
  return dropped;
}
