// The numbers of the popover page: cells and groups, pace, the time mark, the run-out forecast,
// staleness and the time texts. Pure: time comes in as `now`, texts through `t`.
import { SOURCE_STATES, isVisibility, visibilityOf } from "./sourceState";
import { t } from "../strings";
import type { HistoryPoint, Snapshot, SourceCard, SourceKind, SourceState, Visibility, WindowKind } from "../types";

export const LOW_LEFT_PCT = 20;
export const OLD_READING_S = 2_700;
export const STALE_S = 600;
export const CLAUDE_OLD_S = 2_700;
export const GROK_OLD_S = 1_800;
export const HOT = 0.5;
export const WEEK_MS = 604_800_000;
const DAY_MS = 86_400_000;

export interface LimitCell {
  id: string;
  kind: string; // "5h", "d", "w", "mo" or minutes as digits
  left: number;
  resetsAt?: number;
  pending?: boolean;
  passed?: number;
}

export interface LimitGroup {
  id: string;
  tool: string;
  toolKey: string;
  name: string;
  short: string;
  cells: LimitCell[];
  warn?: string[];
  wake?: string;
  acct?: string;
}

export interface QuotaCard {
  id: string;
  name: string;
  kind: SourceKind;
  state: SourceState;
  visibility: Visibility;
  reading: SourceCard["reading"];
  ageS?: number | null;
  error: string | null;
}

export interface QuotaState {
  at: number;
  cards: QuotaCard[];
  leastLeft: { id: string; pct: number } | null;
  anyAuthNeeded: boolean;
  demo: boolean;
}

export interface ModelSettings {
  hidden?: unknown;
  used?: unknown;
  providers?: unknown;
  grok?: unknown;
  resetAs?: unknown;
}

// Percentages the page computes itself: a hair below a whole number counts as that number.
export function pct(x: number): number {
  return Math.max(0, Math.min(100, Math.floor(x + 1e-9)));
}

export function kindOfMins(mins: number | null | undefined): WindowKind | null {
  if (typeof mins !== "number" || !(mins > 0)) return null;
  if (mins <= 720) return "s";
  if (mins <= 2_880) return "d";
  if (mins <= 14_400) return "w";
  return "mo";
}

// The panel's cell kind of a source-card window; null drops the window.
export function cellKindOfWindow(kind: unknown, mins: unknown): string | null {
  if (kind === "d" || kind === "w" || kind === "mo") return kind;
  if (kind !== "s") return null;
  if (typeof mins !== "number" || !(mins > 0) || mins === 300) return "5h";
  return String(mins);
}

// The cell kind of a raw window length (Codex, Grok).
export function cellKindOfMins(mins: number): string {
  if (mins === 300) return "5h";
  if (mins === 10_080) return "w";
  return String(mins);
}

export function kindLength(kind: string): number | null {
  switch (kind) {
    case "w": return WEEK_MS;
    case "5h": return 5 * 3_600_000;
    case "d": return DAY_MS;
    case "mo": return 30 * DAY_MS;
  }
  return /^\d+$/.test(kind) ? Number(kind) * 60_000 : null;
}

export function isLive(cell: LimitCell): boolean {
  return !cell.pending;
}

// A full Antigravity bucket does not run its clock.
export function counts(cell: LimitCell, now: number): boolean {
  if (cell.resetsAt === undefined || !(cell.resetsAt > now)) return false;
  return !(cell.id.startsWith("a:") && cell.left >= 100);
}

export function cellPace(cell: LimitCell, now: number): number {
  if (cell.left <= 0) return 1;
  let raw = -1;
  const len = kindLength(cell.kind);
  if (counts(cell, now) && len !== null) {
    const parts = cell.kind === "w" ? 7 : 5;
    const share = 100 / parts;
    const begun = Math.min(parts, Math.max(1, Math.floor((len - (cell.resetsAt! - now)) / (len / parts)) + 1));
    raw = (100 - cell.left - begun * share) / share;
  }
  const floor = cell.left <= 15 ? 1 : cell.left >= 30 ? -1 : (30 - cell.left) / 15;
  return Math.max(-1, Math.min(1, Math.max(raw, floor)));
}

export function groupLeft(g: LimitGroup): number {
  const live = g.cells.filter(isLive);
  return live.length ? Math.min(...live.map((c) => c.left)) : 100;
}

export function groupPace(g: LimitGroup, now: number): number | null {
  const live = g.cells.filter(isLive);
  return live.length ? Math.max(...live.map((c) => cellPace(c, now))) : null;
}

// Percent of the window still ahead, or null for a cell whose clock does not run.
export function timeLeft(cell: LimitCell, now: number): number | null {
  const len = kindLength(cell.kind);
  if (!counts(cell, now) || len === null) return null;
  return Math.max(0, Math.min(100, Math.round(((cell.resetsAt! - now) / len) * 100)));
}

export function markPosition(shown: number): number {
  return Math.max(0.7, Math.min(98.5, shown));
}

export function toolKeyOf(id: string): string {
  const at = id.indexOf(":");
  return at < 0 ? id : id.slice(0, at);
}

export function showsUsed(id: string, settings: ModelSettings): boolean {
  return Array.isArray(settings.used) && settings.used.includes(toolKeyOf(id));
}

export function shownPct(left: number, used: boolean): number {
  return used ? 100 - left : left;
}

export function pctText(left: number, used: boolean): string {
  return t(used ? "usedPct" : "leftPct", { pct: shownPct(left, used) });
}

export function runsOut(cell: LimitCell, now: number, history: readonly HistoryPoint[]): number | "lasts" | null {
  if (cell.resetsAt === undefined || cell.left <= 0) return null;
  const back = cell.kind === "w" ? DAY_MS : 45 * 60_000;
  let series = history.filter((p) => p.id === cell.id && p.at >= now - back && p.at <= now).sort((a, b) => a.at - b.at);
  for (let i = series.length - 1; i > 0; i--) {
    if (series[i]!.left > series[i - 1]!.left) {
      series = series.slice(i);
      break;
    }
  }
  if (series.length < 3) return null;
  const first = series[0]!;
  const last = series[series.length - 1]!;
  if (last.at - first.at < 10 * 60_000) return null;
  const rate = (first.left - last.left) / (last.at - first.at);
  if (rate <= 0) return "lasts";
  const at = now + cell.left / rate;
  return at < cell.resetsAt ? at : "lasts";
}

// The group's forecast line, or null.
export function forecastLine(g: LimitGroup, now: number, history: readonly HistoryPoint[], old: boolean, locale?: string): string | null {
  if (old) return null;
  let earliest: number | null = null;
  let any = false;
  let allLast = true;
  for (const cell of g.cells.filter(isLive)) {
    if (cell.resetsAt === undefined || cell.left <= 0) continue;
    any = true;
    const r = runsOut(cell, now, history);
    if (typeof r === "number") earliest = earliest === null ? r : Math.min(earliest, r);
    if (r !== "lasts") allLast = false;
  }
  if (earliest !== null) return t("runsOut", { clock: clockOrDay(earliest, now, locale) });
  return any && allLast ? t("lastsLine") : null;
}

export function fmtRemaining(ms: number): string {
  const m = Math.max(0, Math.round(ms / 60_000));
  if (m >= 1_440) return t("durDays", { d: Math.floor(m / 1_440), h: Math.floor((m % 1_440) / 60) });
  if (m >= 60) return t("durHours", { h: Math.floor(m / 60), m: m % 60 });
  return t("durMins", { m });
}

// Making a formatter costs far more than using one: keep one per locale and style.
const formatters = new Map<string, Intl.DateTimeFormat>();

function formatter(locale: string | undefined, style: "clock" | "day"): Intl.DateTimeFormat {
  const key = `${locale ?? ""}|${style}`;
  let f = formatters.get(key);
  if (!f) {
    const options: Intl.DateTimeFormatOptions = style === "clock" ? { hour: "2-digit", minute: "2-digit" } : { month: "short", day: "numeric" };
    try {
      f = new Intl.DateTimeFormat(locale, options);
    } catch {
      f = new Intl.DateTimeFormat(undefined, options);
    }
    formatters.set(key, f);
  }
  return f;
}

export function clock(at: number, locale?: string): string {
  return formatter(locale, "clock").format(at);
}

export function clockOrDay(at: number, now: number, locale?: string): string {
  if (at - now <= 20 * 3_600_000) return clock(at, locale);
  return `${formatter(locale, "day").format(at)} ${clock(at, locale)}`;
}

export function resetText(cell: LimitCell, now: number, settings: ModelSettings, locale?: string): string {
  const at = cell.resetsAt ?? now;
  return settings.resetAs === "left" ? fmtRemaining(at - now) : clockOrDay(at, now, locale);
}

export function shortKind(kind: string): string {
  switch (kind) {
    case "5h": return t("h5");
    case "w": return t("weekShort");
    case "d": return t("dayShort");
    case "mo": return t("monthShort");
  }
  return t("windowShort", { mins: kind });
}

export function longKind(kind: string): string {
  switch (kind) {
    case "5h": return t("fiveHour");
    case "w": return t("week");
    case "d": return t("day");
    case "mo": return t("month");
  }
  return t("window", { mins: kind });
}

// The group's age in seconds by its source, or null for sources without one.
export function groupAge(g: LimitGroup, snap: Snapshot): number | null {
  const acct = g.acct ? snap.accounts?.find((a) => a.id === g.acct) : undefined;
  switch (g.toolKey) {
    case "c": {
      const data = (acct ? acct.data : snap.claude) as Record<string, unknown> | null | undefined;
      const age = data?.ageSeconds;
      return typeof age === "number" ? age : 0;
    }
    case "a":
      return typeof snap.antigravityAge === "number" ? snap.antigravityAge : null;
    case "x": {
      const age = acct ? acct.ageS : snap.codexAge;
      return typeof age === "number" ? age : null;
    }
    case "g": {
      const age = snap.grok?.ageSeconds;
      return typeof age === "number" ? age : null;
    }
  }
  return null;
}

export function isOld(g: LimitGroup, snap: Snapshot): boolean {
  const age = groupAge(g, snap);
  if (age === null) return false;
  switch (g.toolKey) {
    case "c": return age > CLAUDE_OLD_S;
    case "g": return age > GROK_OLD_S;
    case "a":
    case "x": return age > STALE_S;
  }
  return false;
}

const saysSignedOut = (text: unknown) => typeof text === "string" && text.toLowerCase().includes("not signed in");

export function isSignedOut(g: LimitGroup, snap: Snapshot): boolean {
  if (g.acct) return saysSignedOut(snap.accounts?.find((a) => a.id === g.acct)?.error);
  if (g.toolKey !== "c") return false;
  return saysSignedOut(snap.providers?.find((c) => c.id === "c")?.error);
}

const KINDS: readonly SourceKind[] = ["local_process", "local_cli", "local_file", "user_key", "oauth_device"];
const WINDOW_KINDS: readonly string[] = ["s", "d", "w", "mo"];
const fin = (x: unknown): x is number => typeof x === "number" && Number.isFinite(x);
const ORDER = ["m", "a", "x", "c", "g"];


function normaliseCard(raw: unknown, settings: ModelSettings): QuotaCard | null {
  if (!raw || typeof raw !== "object") return null;
  const c = raw as Record<string, unknown>;
  if (typeof c.id !== "string" || c.id === "") return null;
  const hidden = Array.isArray(settings.hidden) ? settings.hidden : [];
  const name = typeof c.name === "string" ? c.name : c.id;
  const kind = KINDS.includes(c.kind as SourceKind)
    ? (c.kind as SourceKind)
    : c.id === "a" ? "local_process" : c.id === "m" ? "user_key" : "local_cli";
  const state = SOURCE_STATES.includes(c.state as SourceState) ? (c.state as SourceState) : "error";
  let reading: QuotaCard["reading"] = null;
  const r = c.reading as Record<string, unknown> | null | undefined;
  if (r && typeof r === "object") {
    const list = (x: unknown) => (Array.isArray(x) ? (x as Record<string, unknown>[]).filter((e) => e && typeof e === "object") : []);
    const windows = list(r.windows)
      .filter((w) => typeof w.id === "string" && WINDOW_KINDS.includes(w.kind as string) && fin(w.leftPct) && w.leftPct >= 0 && w.leftPct <= 100)
      .filter((w) => !hidden.includes(w.groupId))
      .map((w) => ({
        id: w.id as string,
        kind: w.kind as WindowKind,
        leftPct: Math.floor(w.leftPct as number),
        resetsAt: fin(w.resetsAt) ? w.resetsAt : null,
        group: typeof w.group === "string" ? w.group : null,
        groupId: typeof w.groupId === "string" ? w.groupId : `${c.id}:main`,
        mins: fin(w.mins) ? w.mins : null,
      }));
    const balances = list(r.balances)
      .filter((b) => typeof b.id === "string" && fin(b.amount) && (b.unit === "credits" || b.unit === "resets" || (b.unit === "money" && typeof b.currency === "string")))
      .map((b) => ({ ...b }) as never);
    const spend = list(r.spend)
      .filter((s) => typeof s.id === "string" && fin(s.amount) && typeof s.currency === "string")
      .map((s) => ({ id: s.id, amount: s.amount, currency: s.currency, period: WINDOW_KINDS.includes(s.period as string) ? s.period : null }) as never);
    const used = list(r.used)
      .filter((u) => typeof u.id === "string" && fin(u.amount) && ["ai_credits", "premium_requests", "credits"].includes(u.unit as string))
      .map((u) => ({ ...u }) as never);
    reading = {
      plan: typeof r.plan === "string" ? r.plan : null,
      windows,
      balances,
      spend,
      renewsAt: fin(r.renewsAt) ? r.renewsAt : null,
      detail: Array.isArray(r.detail) ? r.detail.filter((d): d is string => typeof d === "string") : [],
      ...(used.length ? { used } : {}),
    };
  }
  return {
    id: c.id,
    name,
    kind,
    state,
    visibility: visibilityOf(c.id === "g" ? "grok" : name, { providers: settings.providers, grok: settings.grok }, isVisibility(c.visibility) ? c.visibility : "auto"),
    reading,
    ...(reading ? { ageS: fin(c.ageS) ? c.ageS : null } : {}),
    error: typeof c.error === "string" ? c.error : null,
  };
}

function cardShown(c: QuotaCard): boolean {
  if (c.visibility === "show") return true;
  if (c.visibility === "hide") return false;
  if (c.state === "not_detected" || c.state === "detected_not_configured") return false;
  return c.reading !== null || ["auth_needed", "not_running", "format_changed", "managed_by_org"].includes(c.state);
}

export function toQuotaState(snap: Snapshot, settings: ModelSettings): QuotaState {
  const all = (Array.isArray(snap.providers) ? snap.providers : [])
    .map((c) => normaliseCard(c, settings))
    .filter((c): c is QuotaCard => c !== null);
  const rank = (id: string) => (ORDER.includes(id) ? ORDER.indexOf(id) : ORDER.length);
  const sorted = all.map((c, i) => [c, i] as const).sort((a, b) => rank(a[0].id) - rank(b[0].id) || a[1] - b[1]).map(([c]) => c);
  const cards = sorted.filter(cardShown);
  let leastLeft: QuotaState["leastLeft"] = null;
  for (const c of cards) {
    if (!c.reading || (typeof c.ageS === "number" && c.ageS > OLD_READING_S)) continue;
    for (const w of c.reading.windows) {
      if (leastLeft === null || w.leftPct < leastLeft.pct) leastLeft = { id: w.id, pct: w.leftPct };
    }
  }
  return {
    at: snap.at,
    cards,
    leastLeft,
    anyAuthNeeded: cards.some((c) => c.state === "auth_needed"),
    demo: snap.demo === true,
  };
}
