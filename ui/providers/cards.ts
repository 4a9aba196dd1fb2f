// How the panel reads a native source card: its cells, its lines and its error text.
import { cellKindOfWindow, type LimitCell } from "../quota/model";
import { t } from "../strings";
import type { Reading, SourceCard, SourceState } from "../types";
import { SOURCE_STATES } from "../quota/sourceState";
import { sourceById } from "./registry";

export interface HostView {
  state: SourceState;
  cells: Array<LimitCell & { groupId: string; group: string | null }>;
  lines: string[];
  plan: string | null;
  depleted: boolean;
  empty: boolean;
  hasReading: boolean;
  error: string | null;
  ageS?: number | null;
}

const CURRENCY = /^[A-Z]{3}$/;

const numberFormats = new Map<string, Intl.NumberFormat | null>();

function numberFormat(locale: string | undefined, min: number): Intl.NumberFormat | null {
  const key = `${locale ?? ""}|${min}`;
  if (!numberFormats.has(key)) {
    let f: Intl.NumberFormat | null = null;
    try {
      f = new Intl.NumberFormat(locale, { minimumFractionDigits: min, maximumFractionDigits: 2 });
    } catch {
      // no locale support: plain rounding below
    }
    numberFormats.set(key, f);
  }
  return numberFormats.get(key)!;
}

export function countText(n: number, locale?: string): string {
  return numberFormat(locale, 0)?.format(n) ?? String(Math.round(n * 100) / 100);
}

export function moneyText(n: number, currency: string, locale?: string): string {
  return `${numberFormat(locale, 2)?.format(n) ?? n.toFixed(2)} ${currency}`;
}

export function readingLines(r: Reading, hasCells: boolean, locale?: string): string[] {
  const lines: string[] = [];
  for (const b of r.balances) {
    if (b.unit !== "credits") continue;
    const key = b.id.endsWith(":bonus") ? "srcBonusLeft" : b.id.endsWith(":topup") ? "srcTopUpLeft" : "srcCreditsLeft";
    lines.push(t(key, { n: countText(b.amount, locale) }));
  }
  for (const b of r.balances) {
    if (b.unit !== "money" || !CURRENCY.test(b.currency ?? "")) continue;
    lines.push(t(b.id.endsWith(":key-left") ? "srcKeyLeft" : "srcBalance", { amount: moneyText(b.amount, b.currency!, locale) }));
  }
  for (const s of r.spend) {
    if (!CURRENCY.test(s.currency)) continue;
    if (s.period === "mo") lines.push(t("srcSpendMonth", { amount: moneyText(s.amount, s.currency, locale) }));
    else if (!hasCells) lines.push(t("srcUsedAll", { amount: moneyText(s.amount, s.currency, locale) }));
  }
  for (const u of r.used ?? []) {
    const key = u.unit === "ai_credits" ? "srcCpAiCredits" : u.unit === "premium_requests" ? "srcCpPremium" : "srcExtraCredits";
    lines.push(t(key, { n: countText(u.amount, locale) }));
  }
  return lines;
}


export function hostView(card: SourceCard, locale?: string): HostView {
  const state: SourceState = SOURCE_STATES.includes(card.state) ? card.state : "error";
  const r = card.reading && typeof card.reading === "object" ? card.reading : null;
  const cells: HostView["cells"] = [];
  for (const w of r?.windows ?? []) {
    const kind = cellKindOfWindow(w.kind, w.mins);
    if (kind === null || typeof w.leftPct !== "number" || !(w.leftPct >= 0 && w.leftPct <= 100)) continue;
    cells.push({
      id: w.id,
      kind,
      left: Math.floor(w.leftPct),
      ...(typeof w.resetsAt === "number" ? { resetsAt: w.resetsAt } : {}),
      groupId: typeof w.groupId === "string" && w.groupId ? w.groupId : `${card.id}:main`,
      group: typeof w.group === "string" ? w.group : null,
    });
  }
  const lines = r ? readingLines({ ...r, balances: r.balances ?? [], spend: r.spend ?? [] }, cells.length > 0, locale) : [];
  return {
    state,
    cells,
    lines,
    plan: typeof r?.plan === "string" ? r.plan : null,
    depleted: !!r?.detail?.includes("credits_depleted"),
    empty: !!r && cells.length === 0 && lines.length === 0,
    hasReading: !!r,
    error: card.error,
    ...(r ? { ageS: card.ageS } : {}),
  };
}

// The text shown for a source's error; plain text (the caller escapes it).
export function errorText(sourceId: string, error: string | null | undefined): string {
  if (!error) return "…";
  const e = error.toLowerCase();
  if (sourceId === "g") {
    if (e.includes("not signed in")) return t("grokSignIn");
    if (e.includes("format changed")) return t("grokFormatChanged");
    if (e.includes("not installed")) return t("grokNotInstalled");
  }
  const entry = sourceById(sourceId);
  if (entry && !entry.raw) {
    const scope = /needs scope ([a-z:_]+)/.exec(e);
    if (scope) return t("srcGhScope", { cmd: `gh auth refresh -s ${scope[1]}` });
    if (e.includes("gh is not logged in")) return t("srcGhLogin");
    if (e.includes("app sign-in expired")) return t("srcGhAppAgain");
    if (e.startsWith("kiro: not logged in")) return t("srcKrLogin");
    if (e.includes("key not accepted")) {
      const rejected = entry.action.kind === "key" && entry.action.rejected ? entry.action.rejected : "srcKeyRejected";
      return t(rejected, { name: entry.label() });
    }
    if (e.includes("unexpected answer") || e.includes("format changed")) return t("srcFormat");
  }
  if (e.includes("not running")) return t("notRunning");
  if (e.includes("not installed")) return t("notInstalled");
  if (e.includes("not signed in")) return t("claudeSignIn");
  if (e.includes("no limits")) return t("noClaudeLimits");
  if (e.startsWith("unreadable answer (")) return t("claudeNoAnswer");
  if (e.includes("manus key not accepted")) return t("manusKeyRejected");
  if (["authentication required", "not logged in", "log in required", "login required"].some((p) => e.includes(p))) return t("codexSignIn");
  return t("readFailed", { why: error });
}
