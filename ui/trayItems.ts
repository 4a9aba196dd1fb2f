// What the tray icons and the strip show, from the groups of the last snapshot.
import {
  cellPace, counts, groupAge, groupLeft, groupPace, isLive, isOld, isSignedOut, kindLength, markPosition,
  resetText, shortKind, shownPct, showsUsed, fmtRemaining, timeLeft, type LimitGroup, type ModelSettings,
} from "./quota/model";
import { APP_NAME, t } from "./strings";
import type { Gauge, Snapshot, TrayItem } from "./types";

export const TRAY_MAX = 5;
export const STRIP_SMALL_MAX = 4;
export const STRIP_ROOM_FOR_FIVE = 1_240;
const GAUGES_MAX = 2;
const DAY_MS = 86_400_000;

export interface TraySettings extends ModelSettings {
  bar?: unknown;
  stripBar?: unknown;
  stripKnown?: unknown;
  stripOrder?: unknown;
  stripVertical?: unknown;
  stripWeekReset?: unknown;
  strip?: unknown;
  hideTray?: unknown;
}

const letterOf = (kind: string) => (kind === "w" ? "W" : kind === "d" ? "D" : kind === "mo" ? "M" : "S");
const byLength = (kind: string) => kindLength(kind) ?? Number.MAX_SAFE_INTEGER;
const ageText = (g: LimitGroup, snap: Snapshot) => fmtRemaining((groupAge(g, snap) ?? 0) * 1000);

export function trayItem(g: LimitGroup, snap: Snapshot, s: TraySettings, now: number, locale?: string): TrayItem {
  const used = showsUsed(g.id, s);
  const live = g.cells.filter(isLive);
  const left = groupLeft(g);
  if (!live.length) {
    return { title: `${g.short} …`, level: null, pace: null, tip: `${g.short} — ${t("renewedWaiting")}`, used, name: g.short, left, key: g.toolKey };
  }
  const old = isOld(g, snap);
  const shortest = [...live].sort((a, b) => byLength(a.kind) - byLength(b.kind))[0]!;
  if (old && isSignedOut(g, snap)) {
    return {
      title: `${g.short} ${t("signInShort")}`,
      level: null,
      pace: null,
      tip: `${g.short} — ${t("agoSignedOut", { age: ageText(g, snap) })}`,
      used,
      grey: true,
      gauges: [{ letter: letterOf(shortest.kind), level: 0, pace: null, mark: null, text: t("signInShort") }],
      name: g.short,
      left,
      key: g.toolKey,
    };
  }
  const cells = g.cells
    .map((c) => (c.pending ? `${shortKind(c.kind)}: ${t("renewedWaiting")}` : t("tipCell", { kind: shortKind(c.kind), left: c.left, used: 100 - c.left })))
    .join(t("tipJoin"));
  let tip = t("tipHead", { name: [g.tool, g.name].filter((p) => p).join(" · "), cells });
  if (old) tip = `${t(isSignedOut(g, snap) ? "agoSignedOut" : "ago", { age: ageText(g, snap) })} — ${tip}`;
  const gauges: Gauge[] = [...live]
    .sort((a, b) => byLength(a.kind) - byLength(b.kind))
    .slice(0, GAUGES_MAX)
    .map((c) => {
      const tl = timeLeft(c, now);
      const gauge: Gauge = {
        letter: letterOf(c.kind),
        level: c.left,
        pace: cellPace(c, now),
        mark: tl === null ? null : markPosition(used ? 100 - tl : tl),
        text: `${shownPct(c.left, used)}%`,
      };
      if (counts(c, now) && (c.resetsAt! - now < DAY_MS || s.stripWeekReset !== false)) gauge.reset = resetText(c, now, s, locale);
      return gauge;
    });
  return {
    title: `${g.short} ${shownPct(left, used)}%`,
    level: left,
    pace: groupPace(g, now),
    tip,
    used,
    grey: old,
    gauges,
    name: g.short,
    left,
    key: g.toolKey,
  };
}

export function stripItem(g: LimitGroup, snap: Snapshot, s: TraySettings, now: number, start?: (target: string, g: LimitGroup) => unknown, locale?: string): TrayItem {
  const item = trayItem(g, snap, s, now, locale);
  item.id = g.id;
  if (g.wake && start) item.start = start(g.wake, g) ?? null;
  return item;
}

export function saysLeft(items: TrayItem[]): TrayItem[] {
  if (!items.length || !items.some((i) => i.level !== null)) return items;
  const modes = new Set(items.map((i) => !!i.used));
  if (modes.size > 1) {
    return items.map((i) => ({
      ...i,
      title: `${i.name ?? ""} ${t(i.used ? "usedPct" : "leftPct", { pct: shownPct(i.left ?? 0, !!i.used) })}`,
      gauges: i.gauges?.map((g) => ({ ...g, text: t(i.used ? "usedPct" : "leftPct", { pct: shownPct(g.level, !!i.used) }) })),
    }));
  }
  const used = !!items[0]!.used;
  const out = items.map((i) => ({ ...i }));
  const lead = t(used ? "barLeadUsed" : "barLead");
  const tail = t(used ? "barTailUsed" : "barTail");
  if (lead) out[0]!.lead = lead;
  if (tail) {
    const last = out[out.length - 1]!;
    last.title = `${last.title} ${tail}`;
    last.tail = tail;
  }
  return out;
}

const ids = (x: unknown): string[] => (Array.isArray(x) ? x.filter((v): v is string => typeof v === "string") : []);

// Adds groups the strip has not seen yet to its known list (and to a user's own pick); true when
// the settings changed.
export function addNewToStrip(groups: readonly LimitGroup[], s: TraySettings): boolean {
  const known = Array.isArray(s.stripKnown) ? ids(s.stripKnown) : groups.filter((g) => g.toolKey !== "m").map((g) => g.id);
  const fresh = groups.map((g) => g.id).filter((id) => !known.includes(id));
  if (!fresh.length && Array.isArray(s.stripKnown)) return false;
  s.stripKnown = [...known, ...fresh];
  if (Array.isArray(s.stripBar)) {
    const bar = ids(s.stripBar);
    s.stripBar = [...bar, ...fresh.filter((id) => !bar.includes(id))];
  }
  return true;
}

export function stripLimit(s: TraySettings, screenWidth: number | null): number {
  const narrow = typeof screenWidth === "number" && screenWidth > 0 && screenWidth < STRIP_ROOM_FOR_FIVE;
  return s.stripVertical !== true && narrow ? STRIP_SMALL_MAX : Number.MAX_SAFE_INTEGER;
}

/** The groups the strip shows, in its order: the user's pick (else the visible groups), by stripOrder, cut to the limit. */
export function stripGroups(all: readonly LimitGroup[], visible: readonly LimitGroup[], s: TraySettings, limit: number): LimitGroup[] {
  const known = new Set(all.map((g) => g.id));
  const candidates = Array.isArray(s.stripBar) ? new Set(ids(s.stripBar).filter((id) => known.has(id))) : new Set(visible.map((g) => g.id));
  const order = ids(s.stripOrder);
  const rank = (id: string) => (order.includes(id) ? order.indexOf(id) : order.length);
  return all
    .filter((g) => candidates.has(g.id))
    .map((g, i) => [g, i] as const)
    .sort((a, b) => rank(a[0].id) - rank(b[0].id) || a[1] - b[1])
    .map(([g]) => g)
    .slice(0, limit);
}

export interface TrayLists {
  tray: TrayItem[];
  strip: TrayItem[];
}

export function trayLists(
  all: readonly LimitGroup[],
  visible: readonly LimitGroup[],
  snap: Snapshot | null,
  s: TraySettings,
  now: number,
  screenWidth: number | null,
  start?: (target: string, g: LimitGroup) => unknown,
  locale?: string,
): TrayLists {
  const snapshot: Snapshot = snap ?? { at: now };
  const byId = new Map(all.map((g) => [g.id, g]));
  const ticked = ids(s.bar).filter((id) => byId.has(id)).slice(0, TRAY_MAX).map((id) => byId.get(id)!);
  let tray: TrayItem[];
  if (ticked.length) tray = ticked.map((g) => trayItem(g, snapshot, s, now, locale));
  else if (visible.length) {
    let low = visible[0]!;
    for (const g of visible) if (groupLeft(g) < groupLeft(low)) low = g;
    tray = [trayItem(low, snapshot, s, now, locale)];
  } else tray = [{ title: "–", level: null, pace: null, tip: APP_NAME }];
  const shown = stripGroups(all, visible, s, stripLimit(s, screenWidth));
  const worded = saysLeft(tray);
  return {
    tray: worded,
    strip: shown.length ? saysLeft(shown.map((g) => stripItem(g, snapshot, s, now, start, locale))) : worded,
  };
}

// Tells the shell only about changes of the tray icon's visibility; the page starts with it shown.
export class TrayVisibility {
  private shown = true;

  wanted(s: TraySettings): boolean {
    return !(s.strip === true && s.hideTray === true);
  }

  // The value to send, or null when nothing changed.
  apply(s: TraySettings): boolean | null {
    const want = this.wanted(s);
    if (want === this.shown) return null;
    this.shown = want;
    return want;
  }
}
