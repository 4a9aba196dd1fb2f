// Limit alerts: each mark is told once as a cell falls through it, and re-armed only when the
// cell climbs back well above it. The memory lives as long as the page.
import { isLive, longKind, showsUsed, type LimitGroup, type ModelSettings } from "./quota/model";
import { t } from "./strings";

export const REARM = 5;
export const DIPPED = 90;

export interface Alert {
  title: string;
  body: string;
}

export class AlertMemory {
  private lastLeft = new Map<string, number>();
  private told = new Map<string, Set<number>>();
  private dipped = new Set<string>();

  run(groups: readonly LimitGroup[], alerts: unknown, settings: ModelSettings): Alert[] {
    const marks = (Array.isArray(alerts) ? alerts : [])
      .filter((a): a is number => typeof a === "number" && Number.isFinite(a))
      .map((a) => 100 - a)
      .sort((a, b) => a - b);
    const out: Alert[] = [];
    for (const g of groups) {
      for (const cell of g.cells.filter(isLive)) {
        const told = this.told.get(cell.id) ?? new Set<number>();
        for (const m of [...told]) if (cell.left > m + REARM) told.delete(m);
        const prev = this.lastLeft.get(cell.id);
        // An empty alerts list switches every limit alert off, the full-again one included.
        if (prev !== undefined && marks.length) {
          const used = showsUsed(cell.id, settings);
          const label = [g.name, longKind(cell.kind)].filter((p) => p).join(", ");
          const title = t("lowTitle", { tool: g.tool, label });
          const crossed = marks.find((m) => !told.has(m) && prev > m && cell.left <= m);
          if (crossed !== undefined) {
            out.push({ title, body: used ? t("lowBodyUsed", { pct: 100 - cell.left }) : t("lowBody", { pct: cell.left }) });
            for (const m of marks) if (m >= crossed) told.add(m);
          } else if (cell.left >= 100 && prev < 100 && this.dipped.has(cell.id)) {
            out.push({ title, body: t(used ? "fullBodyUsed" : "fullBody") });
            this.dipped.delete(cell.id);
          }
        }
        if (cell.left <= DIPPED) this.dipped.add(cell.id);
        this.told.set(cell.id, told);
        this.lastLeft.set(cell.id, cell.left);
      }
    }
    return out;
  }
}
