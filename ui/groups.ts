// The limit groups of a snapshot, in panel order: the first five sources from their raw answers,
// the other nine from their source cards.
import { cellKindOfMins, pct, type LimitCell, type LimitGroup } from "./quota/model";
import { SOURCES, sourceById } from "./providers/registry";
import { visibilityOf } from "./quota/sourceState";
import { hostView } from "./providers/cards";
import { accountLabel, shortLabel, toolName, type LabelSettings } from "./labels";
import { t } from "./strings";
import type { Raw, Snapshot } from "./types";

export { toolName, visibilityOf };

export interface GroupSettings extends LabelSettings {
  providers?: unknown;
  grok?: unknown;
  acctOff?: unknown;
  hidden?: unknown;
}


export function isOn(name: string, s: GroupSettings): boolean {
  return visibilityOf(name, s) !== "hide";
}

const obj = (x: unknown): Raw | null => (x && typeof x === "object" && !Array.isArray(x) ? (x as Raw) : null);
const num = (x: unknown): number | null => (typeof x === "number" && Number.isFinite(x) ? x : null);

function dateMs(x: unknown): number | null {
  if (typeof x === "number" && Number.isFinite(x)) return x < 1e11 ? x * 1000 : x;
  if (typeof x !== "string") return null;
  const ms = Date.parse(/^\d{4}-\d{2}-\d{2}$/.test(x) ? `${x}T00:00:00Z` : x);
  return Number.isFinite(ms) ? ms : null;
}

// acctOff lists the tools whose default account is switched off.
export function acctOff(s: { acctOff?: unknown }, tool: string): boolean {
  return Array.isArray(s.acctOff) && s.acctOff.includes(tool);
}

function antigravityGroups(raw: Raw, tool: string): LimitGroup[] {
  const groups = obj(raw.quotaSummary)?.groups;
  if (!Array.isArray(groups)) return [];
  const out: LimitGroup[] = [];
  for (const gv of groups) {
    const g = obj(gv);
    if (!g) continue;
    const rawName = typeof g.displayName === "string" && g.displayName ? g.displayName : "-";
    const buckets = (Array.isArray(g.buckets) ? g.buckets : []).map(obj).filter((b): b is Raw => b !== null);
    const weekly = buckets.find((b) => b.window === "weekly") ?? buckets.find((b) => b.window === undefined);
    const five = buckets.find((b) => b.window === "5h");
    const cells: LimitCell[] = [];
    for (const [b, kind] of [[five, "5h"], [weekly, "w"]] as const) {
      if (!b) continue;
      const reset = dateMs(b.resetTime);
      let frac = num(b.remainingFraction);
      if (frac === null && b.remainingFraction === undefined && reset !== null) frac = 0;
      if (frac === null) continue;
      const id = typeof b.bucketId === "string" ? `a:${b.bucketId}` : `a:${rawName}:${kind}`;
      cells.push({ id, kind, left: pct(Math.max(0, Math.min(1, frac)) * 100), ...(reset !== null ? { resetsAt: reset } : {}) });
    }
    const lower = rawName.toLowerCase();
    const name = lower === "gemini models" ? t("gemini") : lower === "claude and gpt models" ? t("claudeGpt") : rawName;
    const shortName = lower === "gemini models" ? "Gemini" : lower === "claude and gpt models" ? "Claude/GPT" : rawName.replace(/^gemini\s*[\d.]*\s*/i, "");
    const wake = lower === "gemini models" ? "antigravityGemini" : lower === "claude and gpt models" ? "antigravityClaude" : undefined;
    out.push({ id: `a:${rawName}`, tool, toolKey: "a", name, short: `AG ${shortName}`, cells, ...(wake ? { wake } : {}) });
  }
  return out;
}

function codexGroups(raw: Raw, suffix: string, wakeBase: string, tool: string): LimitGroup[] {
  const byId = obj(raw.rateLimitsByLimitId);
  const limits: Array<[string, Raw]> = byId
    ? Object.entries(byId).map(([k, v]) => [k, obj(v)] as [string, Raw | null]).filter((e): e is [string, Raw] => e[1] !== null)
    : obj(raw.rateLimits) ? [["codex", obj(raw.rateLimits)!]] : [];
  const out: LimitGroup[] = [];
  for (const [limitId, lim] of limits) {
    const cells: LimitCell[] = [];
    for (const half of [obj(lim.primary), obj(lim.secondary)]) {
      const used = num(half?.usedPercent);
      if (!half || used === null) continue;
      // A half without a length has no kind and no pace; the engine drops it too.
      const mins = num(half.windowDurationMins);
      if (mins === null || !(mins > 0)) continue;
      // Some answers already give milliseconds; seconds stay below 1e11 until the year 5138.
      const reset = num(half.resetsAt);
      const resetMs = reset === null ? null : reset < 1e11 ? reset * 1000 : reset;
      cells.push({ id: `x:${limitId}:${mins}${suffix}`, kind: cellKindOfMins(mins), left: pct(100 - used), ...(resetMs !== null ? { resetsAt: resetMs } : {}) });
    }
    const warn: string[] = [];
    const reached = typeof lim.rateLimitReachedType === "string" ? lim.rateLimitReachedType : "";
    if (reached === "rate_limit_reached") warn.push(t("cxReached"));
    else if (reached.endsWith("credits_depleted")) warn.push(t("cxCredits"));
    else if (reached.endsWith("usage_limit_reached")) warn.push(t("cxWorkspace"));
    if (lim.spendControlReached === true) warn.push(t("cxSpend"));
    const limitName = typeof lim.limitName === "string" ? lim.limitName : "";
    const short = limitId === "codex" ? tool : `${tool} ${limitName || limitId}`;
    const g: LimitGroup = { id: `x:${limitId}${suffix}`, tool, toolKey: "x", name: limitName, short, cells };
    if (warn.length) g.warn = warn;
    if (limitId === "codex" && cells.some((c) => c.kind === "5h")) g.wake = wakeBase;
    out.push(g);
  }
  return out;
}

function claudeCell(id: string, kind: string, half: Raw | null, now: number): LimitCell | null {
  const used = num(half?.used_percentage);
  if (!half || used === null) return null;
  const reset = dateMs(half.resets_at);
  if (reset !== null && reset <= now) return { id, kind, left: pct(100 - used), pending: true, passed: reset };
  return { id, kind, left: pct(100 - used), ...(reset !== null ? { resetsAt: reset } : {}) };
}

function claudeGroups(raw: Raw, suffix: string, wake: string, now: number, tool: string): LimitGroup[] {
  const main = [claudeCell(`c:5h${suffix}`, "5h", obj(raw.fiveHour), now), claudeCell(`c:w${suffix}`, "w", obj(raw.sevenDay), now)].filter(
    (c): c is LimitCell => c !== null,
  );
  const out: LimitGroup[] = [{ id: `c:main${suffix}`, tool, toolKey: "c", name: "", short: tool, cells: main, wake }];
  for (const mv of Array.isArray(raw.models) ? raw.models : []) {
    const m = obj(mv);
    if (!m || typeof m.name !== "string") continue;
    const cell = claudeCell(`c:m:${m.name}:w${suffix}`, "w", m, now);
    out.push({ id: `c:m:${m.name}${suffix}`, tool, toolKey: "c", name: m.name.trim(), short: `Claude ${m.name.trim()}`, cells: cell ? [cell] : [], wake });
  }
  return out;
}

function manusGroups(raw: Raw, now: number, tool: string): LimitGroup[] {
  const cells: LimitCell[] = [];
  const future = (s: unknown) => {
    const v = num(s);
    return v !== null && v * 1000 > now ? { resetsAt: v * 1000 } : {};
  };
  const max = num(raw.max_refresh_credits);
  const refresh = num(raw.refresh_credits);
  if (max !== null && max > 0 && refresh !== null) {
    cells.push({ id: "m:refresh", kind: raw.refresh_interval === "weekly" ? "w" : "d", left: pct((refresh / max) * 100), ...future(raw.next_refresh_time) });
  }
  const monthly = num(raw.pro_monthly_credits);
  const periodic = num(raw.periodic_credits);
  if (monthly !== null && monthly > 0 && periodic !== null) {
    cells.push({ id: "m:month", kind: "mo", left: pct((periodic / monthly) * 100), ...future(raw.current_period_end) });
  }
  return [{ id: "m:main", tool, toolKey: "m", name: "", short: tool, cells }];
}

function grokGroups(raw: Raw, now: number, tool: string): LimitGroup[] {
  const used = num(raw.usedPercent);
  if (used === null) return [];
  let kind: string;
  if (raw.period === "weekly") kind = "w";
  else if (raw.period === "monthly") kind = "mo";
  else if (raw.period === "daily") kind = "d";
  else {
    const start = num(raw.periodStart);
    const end = num(raw.periodEnd);
    const mins = start !== null && end !== null ? Math.round((end - start) / 60) : 0;
    kind = mins ? cellKindOfMins(mins) : "w";
  }
  const end = num(raw.periodEnd);
  const reset = end !== null ? end * 1000 : null;
  const cell: LimitCell =
    reset !== null && reset <= now
      ? { id: `g:${kind}`, kind, left: pct(100 - used), pending: true, passed: reset }
      : { id: `g:${kind}`, kind, left: pct(100 - used), ...(reset !== null ? { resetsAt: reset } : {}) };
  return [{ id: "g:main", tool, toolKey: "g", name: "", short: tool, cells: [cell] }];
}

// When a tool has extra accounts, each of its groups carries the account's label.
function withLabel(groups: LimitGroup[], label: string, acct?: string): LimitGroup[] {
  const cut = shortLabel(label);
  return groups.map((g) => ({ ...g, ...(acct ? { acct } : {}), tool: `${g.tool} · ${label}`, short: `${g.short} · ${cut}` }));
}

// The snapshot's accountDefault entry of a tool: {email, plan}, or an e-mail text alone.
function defaultEntry(snap: Snapshot, tool: "claude" | "codex", field: "email" | "plan"): string | null {
  const d = snap.accountDefault;
  const v = d && typeof d === "object" ? (d as Record<string, unknown>)[tool] : null;
  const text = v && typeof v === "object" ? (v as Record<string, unknown>)[field] : field === "email" ? v : null;
  return typeof text === "string" && text ? text : null;
}

/** The default account's e-mail from the snapshot. */
export function defaultEmailOf(snap: Snapshot, tool: "claude" | "codex"): string | null {
  return defaultEntry(snap, tool, "email");
}

/** The default account's plan from the snapshot. */
export function defaultPlanOf(snap: Snapshot, tool: "claude" | "codex"): string | null {
  return defaultEntry(snap, tool, "plan");
}

// All groups of a snapshot; hidden ones are dropped by the caller where it wants visible groups.
export function groupsOf(snap: Snapshot, s: GroupSettings, now: number): LimitGroup[] {
  const out: LimitGroup[] = [];
  const finish = (gs: LimitGroup[]) => out.push(...gs);
  const tool = (key: string) => toolName(key, s);
  const accounts = Array.isArray(snap.accounts) ? snap.accounts : [];
  const extra = (tool: string) => accounts.filter((a) => a.tool === tool);
  const a = obj(snap.antigravity);
  if (a && isOn("antigravity", s)) finish(antigravityGroups(a, tool("a")));
  // The default account takes a label only when its tool has extra accounts.
  const labelled = (gs: LimitGroup[], acct: "claude" | "codex") =>
    extra(acct).length ? withLabel(gs, accountLabel(s, acct, defaultEmailOf(snap, acct))) : gs;
  if (isOn("codex", s)) {
    const x = obj(snap.codex);
    if (x && !acctOff(s, "codex")) finish(labelled(codexGroups(x, "", "codex", tool("x")), "codex"));
    for (const acc of extra("codex")) {
      const d = obj(acc.data);
      if (d) finish(withLabel(codexGroups(d, `@${acc.id}`, `codex@${acc.id}`, tool("x")), accountLabel(s, acc.id, acc.email), acc.id));
    }
  }
  if (isOn("claude", s)) {
    const c = obj(snap.claude);
    if (c && !acctOff(s, "claude")) finish(labelled(claudeGroups(c, "", "claudeCode", now, tool("c")), "claude"));
    for (const acc of extra("claude")) {
      const d = obj(acc.data);
      if (d) finish(withLabel(claudeGroups(d, `@${acc.id}`, `claudeCode@${acc.id}`, now, tool("c")), accountLabel(s, acc.id, acc.email), acc.id));
    }
  }
  const m = obj(snap.manus);
  if (m && isOn("manus", s)) finish(manusGroups(m, now, tool("m")));
  const g = obj(snap.grok);
  if (g && isOn("grok", s)) finish(grokGroups(g, now, tool("g")));
  for (const entry of SOURCES) {
    if (entry.raw || !isOn(entry.name, s)) continue;
    const card = snap.providers?.find((c) => c.id === entry.id || c.name === entry.name);
    if (!card) continue;
    const view = hostView(card);
    const byId = new Map<string, LimitGroup>();
    for (const cell of view.cells) {
      let grp = byId.get(cell.groupId);
      if (!grp) {
        const name = cell.group ?? "";
        grp = { id: cell.groupId, tool: tool(entry.id), toolKey: entry.id, name, short: name ? `${entry.label()} ${name}` : entry.label(), cells: [] };
        byId.set(cell.groupId, grp);
      }
      const { groupId: _g, group: _n, ...plainCell } = cell;
      grp.cells.push(plainCell);
    }
    finish([...byId.values()]);
  }
  return out;
}

export function visibleGroups(groups: LimitGroup[], s: GroupSettings): LimitGroup[] {
  const hidden = Array.isArray(s.hidden) ? s.hidden : [];
  return groups.filter((g) => !hidden.includes(g.id));
}
