// The markup of the main view: cards, groups and cells. Every outside text is escaped here.
import { paceRgb, trackTint } from "./colors";
import { esc } from "./escape";
import { acctOff as acctOffFor, defaultEmailOf, defaultPlanOf, isOn, toolName, visibilityOf, type GroupSettings } from "./groups";
import { accountLabel, saysSignedOut } from "./labels";
import { countText, errorText, hostView } from "./providers/cards";
import { SOURCES, sourceById, stateFromError } from "./providers/registry";
import {
  HOT, cellPace, clockOrDay, counts, fmtRemaining, forecastLine, groupLeft, isLive, isOld, isSignedOut, longKind,
  markPosition, pctText, resetText, shortKind, shownPct, showsUsed, timeLeft, type LimitCell, type LimitGroup,
} from "./quota/model";
import { currentLocale, t } from "./strings";
import type { AccountReading, HistoryPoint, Raw, Snapshot, SourceCard } from "./types";
import { sparkline } from "./history";
import { startButtonHtml, startReasonHtml, type StartInfo } from "./startNow";
import { appOpenFailed } from "./views/sourcesSettings";

export interface ViewContext {
  snap: Snapshot;
  groups: LimitGroup[]; // all groups, hidden ones included
  settings: GroupSettings & Record<string, unknown>;
  history: readonly HistoryPoint[];
  opened: ReadonlySet<string>;
  now: number;
  claudeSignInOpened: boolean;
  /** The start button's info for a group with a start target; null while it has none. */
  startInfo?: (g: LimitGroup) => StartInfo | null;
}

/** The name a start button gives its group's tool. */
export function startName(g: LimitGroup): string {
  if (g.toolKey === "a") return `${g.tool}: ${g.name}`;
  return g.name ? `${g.tool} (${g.name})` : g.tool;
}

const startOf = (g: LimitGroup | undefined, ctx: ViewContext) => (g?.wake && ctx.startInfo ? ctx.startInfo(g) : null);

const loc = () => currentLocale() ?? undefined;
const has = (text: unknown, phrase: string) => typeof text === "string" && text.toLowerCase().includes(phrase);
const obj = (x: unknown): Raw | null => (x && typeof x === "object" && !Array.isArray(x) ? (x as Raw) : null);

export function cellHtml(cell: LimitCell, used: boolean, ctx: ViewContext): string {
  const label = esc(shortKind(cell.kind));
  if (cell.pending) {
    return `<div class="cell pending" data-cell="${esc(cell.id)}"><span class="kind">${label}</span><div class="bar"></div><span class="wait">${esc(t("renewedWaiting"))}</span></div>`;
  }
  const pace = cellPace(cell, ctx.now);
  const colour = paceRgb(pace);
  const shown = shownPct(cell.left, used);
  const track = pace >= HOT ? ` style="background:${trackTint(colour)}"` : "";
  const tl = timeLeft(cell, ctx.now);
  const mark = tl === null ? "" : `<i class="mark" style="left:${markPosition(used ? 100 - tl : tl)}%" title="${esc(t(used ? "timeTickUsed" : "timeTick"))}"></i>`;
  const reset = counts(cell, ctx.now) ? `<span class="reset">${esc(resetText(cell, ctx.now, ctx.settings, loc()))}</span>` : "";
  return (
    `<div class="cell" data-cell="${esc(cell.id)}"><span class="kind">${label}</span>` +
    `<span class="pct">${esc(pctText(cell.left, used))}</span>` +
    `<div class="bar"${track}><b style="width:${shown}%;background:${colour}"></b>${mark}</div>${reset}</div>`
  );
}

function detailHtml(g: LimitGroup, used: boolean, ctx: ViewContext): string {
  const rows = g.cells.map((c) => {
    let row = `<div class="detail-kind">${esc(longKind(c.kind))}</div>`;
    if (counts(c, ctx.now)) {
      row += `<div class="detail-reset">${esc(t("resetsIn", { time: fmtRemaining(c.resetsAt! - ctx.now), clock: clockOrDay(c.resetsAt!, ctx.now, loc()) }))}</div>`;
    }
    for (const [key, since] of [["history", ctx.now - 86_400_000], ["history7", ctx.now - 7 * 86_400_000]] as const) {
      const pts = sparkline(ctx.history, c.id, since, used);
      if (pts) row += `<div class="spark"><span>${esc(t(key))}</span><svg viewBox="0 0 100 26" preserveAspectRatio="none"><polyline points="${pts}"/></svg></div>`;
    }
    return row;
  });
  return `<div class="detail">${rows.join("")}</div>`;
}

export function groupHtml(g: LimitGroup, ctx: ViewContext, reasons: Set<string> = new Set()): string {
  const used = showsUsed(g.id, ctx.settings);
  const old = isOld(g, ctx.snap);
  const start = startOf(g, ctx);
  const reason = start && !reasons.has(start.target) ? startReasonHtml(start) : "";
  if (reason) reasons.add(start!.target);
  const head = g.name
    ? `<div class="gname"><span>${esc(g.name)}</span>${start ? startButtonHtml(start) : ""}<button type="button" class="hide-group" data-hide="${esc(g.id)}" title="${esc(t("hide"))}">×</button></div>`
    : "";
  const warn = (g.warn ?? []).map((w) => `<div class="notice">${esc(w)}</div>`).join("");
  const forecast = forecastLine(g, ctx.now, ctx.history, old, loc());
  const open = ctx.opened.has(g.id);
  return (
    `<div class="group${old ? " old" : ""}${open ? " open" : ""}" data-group="${esc(g.id)}">${head}` +
    g.cells.map((c) => cellHtml(c, used, ctx)).join("") +
    warn +
    (forecast ? `<div class="forecast">${esc(forecast)}</div>` : "") +
    (open ? detailHtml(g, used, ctx) : "") +
    reason +
    `</div>`
  );
}

const line = (text: string, cls = "line") => `<div class="${cls}">${esc(text)}</div>`;
// The Set up chip names its source, so the settings open at that source's guide.
const setUpRow = (id: string) => `<div class="setup"><button type="button" data-setup="${esc(id)}">${esc(t("srcSetUp"))}</button></div>`;

function card(key: string, title: string, body: string, opts: { toolKey?: string; plan?: string | null; switchable?: boolean; used?: boolean; start?: string } = {}): string {
  const sw = opts.switchable
    ? `<button type="button" class="mode" data-mode="${esc(opts.toolKey ?? key)}" aria-label="${esc(t("modeAria"))}">${esc(t(opts.used ? "modeUsed" : "modeLeft"))}</button>`
    : "";
  const plan = opts.plan ? `<div class="plan">${esc(t("plan", { plan: opts.plan }))}</div>` : "";
  return (
    `<section class="card" data-card="${esc(key)}"><h2 class="card-head" tabindex="0" title="${esc(t("cardMoveHint", { keys: "Alt+↑ / Alt+↓" }))}">` +
    `<span class="title">${esc(title)}</span>${opts.start ?? ""}${sw}</h2>${plan}${body}</section>`
  );
}

// The plan of a Codex answer: rateLimits' own, else the first limit's.
export function codexPlan(raw: Raw | null | undefined): string | null {
  const plan = (x: unknown) => {
    const p = obj(x)?.planType;
    return typeof p === "string" && p ? p : null;
  };
  return plan(raw?.rateLimits) ?? plan(Object.values(obj(raw?.rateLimitsByLimitId) ?? {})[0]);
}

// The account line of a card when its tool has extra accounts: label and plan, the e-mail and
// plan as its tooltip.
function accountLine(label: string, email: string | null | undefined, plan: string | null): string {
  const planText = plan ? t("plan", { plan }) : "";
  const tip = [email, planText].filter((p) => p).join(" · ");
  return `<div class="card-acct"${tip ? ` title="${esc(tip)}"` : ""}>${esc([label, planText].filter((p) => p).join(" · "))}</div>`;
}

const acctSignIn = (id: string) => `<button type="button" data-acct-login="${esc(id)}">${esc(t("acctSignIn"))}</button>`;

// One extra account's card: the account line, its groups, and what its sign-in state asks for.
function extraAccountCard(a: AccountReading, key: "x" | "c", gs: LimitGroup[], ctx: ViewContext, body: (gs: LimitGroup[]) => string): string {
  const s = ctx.settings;
  const plan = key === "x" ? codexPlan(obj(a.data)) : typeof a.plan === "string" && a.plan ? a.plan : null;
  let html = accountLine(accountLabel(s, a.id, a.email), a.email, plan) + body(gs);
  const out = saysSignedOut(a.error);
  const age = typeof a.ageS === "number" ? a.ageS : null;
  const reading = !!obj(a.data);
  if (gs.length) {
    if (out) html += line(t("agoSignedOut", { age: fmtRemaining((age ?? 0) * 1000) })) + acctSignIn(a.id);
    else if (age !== null && (key === "c" ? age > 1_800 : age >= 600)) html += ageLine(age);
  } else {
    html += reading && age !== null ? ageLine(age) : line(a.error ? errorText(key, a.error) : t("acctWaiting"));
    if (out || !reading) html += acctSignIn(a.id);
  }
  const cardKey = `${key}@${a.id}`;
  return card(cardKey, toolName(key, s), html, { toolKey: key, switchable: gs.length > 0, used: showsUsed(`${key}:`, s) });
}

function providerCard(snap: Snapshot, id: string): SourceCard | undefined {
  return snap.providers?.find((c) => c.id === id);
}

function mainRuleSaysNo(id: string, ctx: ViewContext): boolean {
  const entry = sourceById(id)!;
  const vis = visibilityOf(entry.name, ctx.settings);
  if (vis === "hide") return true;
  const c = providerCard(ctx.snap, id);
  const state = c?.state ?? (entry.raw ? stateFromError(ctx.snap[entry.raw.error], ctx.snap[entry.raw.field]) : "not_detected");
  const reading = !!c?.reading || (!!entry.raw && !!obj(ctx.snap[entry.raw.field]));
  if ((state === "not_detected" || state === "detected_not_configured" || state === "managed_by_org") && vis !== "show" && !reading) return true;
  return false;
}

function usedBefore(key: string, ctx: ViewContext): boolean {
  const s = ctx.settings;
  const name = sourceById(key)!.name;
  const list = (x: unknown) => (Array.isArray(x) ? (x as unknown[]) : []);
  const mine = (id: unknown) => typeof id === "string" && (id === key || id.startsWith(`${key}:`) || id.startsWith(`${key}@`));
  return (
    visibilityOf(name, s) === "show" ||
    ctx.history.some((p) => mine(p.id)) ||
    list(s.bar).some(mine) ||
    list(s.stripBar).some(mine) ||
    list(s.cardOrder).some(mine)
  );
}

function missingCard(key: string, ctx: ViewContext, drawn: boolean, groups: LimitGroup[]): string | null {
  if (drawn || groups.length || ctx.snap.demo === true) return null;
  const entry = sourceById(key)!;
  if (!isOn(entry.name, ctx.settings) || providerCard(ctx.snap, key)?.state !== "not_detected" || !usedBefore(key, ctx)) return null;
  const text = { a: "panelAgMissing", x: "panelCxMissing", c: "panelClMissing", g: "panelGkMissing" }[key as "a" | "x" | "c" | "g"];
  return card(key, toolName(key, ctx.settings), line(t(text)) + setUpRow(key));
}

function ageLine(age: unknown): string {
  return typeof age === "number" ? line(t("ago", { age: fmtRemaining(age * 1000) })) : "";
}

// The cards of the main view, each as one HTML part keyed by its card key.
export function cardParts(ctx: ViewContext): Array<{ key: string; html: string }> {
  const { snap, settings: s } = ctx;
  const hidden = Array.isArray(s.hidden) ? s.hidden : [];
  const visible = (g: LimitGroup) => !hidden.includes(g.id);
  const of = (key: string, acct?: string) => ctx.groups.filter((g) => g.toolKey === key && g.acct === acct && visible(g));
  const out: Array<{ key: string; html: string }> = [];
  const reasons = new Set<string>();
  const groupsBody = (gs: LimitGroup[]) => gs.map((g) => groupHtml(g, ctx, reasons)).join("");
  // A card's heading carries the start button of its unnamed group.
  const headStart = (gs: LimitGroup[]) => {
    const info = startOf(gs.find((g) => !g.name && g.wake), ctx);
    return info ? startButtonHtml(info) : "";
  };
  const switchOpts = (key: string, gs: LimitGroup[]) => ({ toolKey: key, switchable: gs.length > 0, used: showsUsed(`${key}:`, s), start: headStart(gs) });
  const codexAccounts = (snap.accounts ?? []).filter((a) => a.tool === "codex");
  const claudeAccounts = (snap.accounts ?? []).filter((a) => a.tool === "claude");
  const acctOff = (tool: string) => acctOffFor(s, tool);

  // Antigravity
  {
    const gs = of("a");
    const err = snap.antigravityError;
    const on = isOn("antigravity", s);
    const drawn = !mainRuleSaysNo("a", ctx) && on && (gs.length > 0 || !snap.antigravity) && !(gs.length === 0 && has(err, "not installed")) && (!!snap.antigravity || !!err);
    if (drawn) {
      let body = groupsBody(gs);
      if (typeof snap.antigravityAge === "number") body += line(t("agClosed", { age: fmtRemaining(snap.antigravityAge * 1000) }));
      if (!gs.length) {
        body += line(errorText("a", err));
        const state = providerCard(snap, "a")?.state ?? stateFromError(err, snap.antigravity);
        if (state === "not_running") {
          body += `<div class="setup"><button type="button" data-open-app="a">${esc(t("srcAgOpen"))}</button>` +
            `<button type="button" class="chip" data-setup="a">${esc(t("srcSetUp"))}</button></div>`;
          if (appOpenFailed("a")) body += line(t("srcOpenFailed"));
        } else if (["auth_needed", "not_detected"].includes(state)) body += setUpRow("a");
      }
      out.push({ key: "a", html: card("a", toolName("a", s), body, switchOpts("a", gs)) });
    } else {
      const m = missingCard("a", ctx, drawn, gs);
      if (m) out.push({ key: "a", html: m });
    }
  }
  // Codex and its extra accounts
  {
    const gs = of("x");
    const err = snap.codexError;
    const on = isOn("codex", s);
    const drawn = !mainRuleSaysNo("x", ctx) && on && !acctOff("codex") && (gs.length > 0 || !snap.codex) && !(gs.length === 0 && has(err, "not installed")) && (!!snap.codex || !!err);
    if (drawn) {
      const raw = obj(snap.codex);
      const plan = codexPlan(raw);
      let body = codexAccounts.length ? accountLine(accountLabel(s, "codex", defaultEmailOf(snap, "codex")), defaultEmailOf(snap, "codex"), plan) : "";
      body += groupsBody(gs);
      if (gs.length && typeof snap.codexAge === "number" && snap.codexAge >= 600) body += line(t("cxStale"));
      if (!gs.length) body += line(errorText("x", err)) + setUpRow("x");
      const credits = obj(raw?.rateLimitResetCredits)?.availableCount;
      if (typeof credits === "number" && credits > 0) body += line(t("resets", { n: credits }));
      out.push({ key: "x", html: card("x", toolName("x", s), body, { ...switchOpts("x", gs), plan: codexAccounts.length ? null : plan }) });
    } else {
      const m = missingCard("x", ctx, drawn, gs);
      if (m) out.push({ key: "x", html: m });
    }
    if (on) for (const a of codexAccounts) out.push({ key: `x@${a.id}`, html: extraAccountCard(a, "x", of("x", a.id), ctx, groupsBody) });
  }
  // Claude Code and its extra accounts
  {
    const gs = of("c");
    const err = snap.claudeError;
    const on = isOn("claude", s);
    const drawn = !mainRuleSaysNo("c", ctx) && !acctOff("claude") && on && !(gs.length === 0 && has(err, "not installed")) && (!!snap.claude || !!err);
    if (drawn) {
      let body = claudeAccounts.length ? accountLine(accountLabel(s, "claude", defaultEmailOf(snap, "claude")), defaultEmailOf(snap, "claude"), defaultPlanOf(snap, "claude")) : "";
      body += groupsBody(gs);
      const signedOut = gs.some((g) => isSignedOut(g, snap)) || (gs.length > 0 && has(providerCard(snap, "c")?.error, "not signed in"));
      const age = obj(snap.claude)?.ageSeconds;
      const signIn = () =>
        line(t("claudeAppNote")) +
        `<button type="button" data-claude-login>${esc(t("claudeSignInBtn"))}</button>` +
        (ctx.claudeSignInOpened ? line(t("claudeSignInOpened")) : "");
      if (gs.length && signedOut) body += line(t("agoSignedOut", { age: fmtRemaining((typeof age === "number" ? age : 0) * 1000) })) + signIn();
      else if (typeof age === "number" && age > 1_800) body += ageLine(age);
      if (!gs.length) body += line(errorText("c", err)) + (has(err, "not signed in") ? signIn() + setUpRow("c") : setUpRow("c"));
      out.push({ key: "c", html: card("c", toolName("c", s), body, switchOpts("c", gs)) });
    } else {
      const m = missingCard("c", ctx, drawn, gs);
      if (m) out.push({ key: "c", html: m });
    }
    if (on) for (const a of claudeAccounts) out.push({ key: `c@${a.id}`, html: extraAccountCard(a, "c", of("c", a.id), ctx, groupsBody) });
  }
  // Manus
  {
    const gs = of("m");
    const raw = obj(snap.manus);
    if (!mainRuleSaysNo("m", ctx) && isOn("manus", s) && (raw || snap.manusError)) {
      let body = groupsBody(gs);
      const total = typeof raw?.total_credits === "number" ? raw.total_credits : null;
      const refresh = typeof raw?.refresh_credits === "number" ? raw.refresh_credits : 0;
      if (total !== null) body += line(t("manusCredits", { n: countText(refresh <= total ? total - refresh : total, loc()) }));
      if (snap.manusError) body += line(errorText("m", snap.manusError));
      if (!gs.length && snap.manusError) body += setUpRow("m");
      out.push({ key: "m", html: card("m", "Manus", body, switchOpts("m", gs)) });
    }
  }
  // Grok
  {
    const gs = of("g");
    const raw = obj(snap.grok);
    const err = snap.grokError;
    const drawn = !mainRuleSaysNo("g", ctx) && isOn("grok", s) && (!!raw || (!!err && !has(err, "not installed")));
    if (drawn) {
      let body = groupsBody(gs);
      if (raw && !gs.length) {
        body += line(t(raw.tier === "free" ? "grokFreeNoPct" : "grokNoPct"));
        const end = typeof raw.periodEnd === "number" ? raw.periodEnd * 1000 : null;
        if (end !== null && end > ctx.now) body += line(t("resetsIn", { time: fmtRemaining(end - ctx.now), clock: clockOrDay(end, ctx.now, loc()) }));
      }
      const age = raw?.ageSeconds;
      if (typeof age === "number" && age > 1_800) body += ageLine(age) + (err ? line(errorText("g", err)) : "");
      if (!raw && err) body += line(errorText("g", err)) + setUpRow("g");
      out.push({ key: "g", html: card("g", "Grok", body, { ...switchOpts("g", gs), plan: typeof raw?.tier === "string" ? raw.tier : null }) });
    } else {
      const m = missingCard("g", ctx, drawn, gs);
      if (m) out.push({ key: "g", html: m });
    }
  }
  // The nine sources read through their source cards
  for (const entry of SOURCES) {
    if (entry.raw || !isOn(entry.name, s) || mainRuleSaysNo(entry.id, ctx)) continue;
    const c = providerCard(snap, entry.id);
    if (!c) continue;
    const view = hostView(c, loc());
    const gs = of(entry.id);
    let body = groupsBody(gs) + view.lines.map((l) => line(l)).join("");
    if (view.depleted) body += line(t("srcEmpty"));
    if (view.empty) body += line(t("srcNoNumbers"));
    if (view.hasReading && typeof view.ageS === "number" && view.ageS > 1_800) body += ageLine(view.ageS);
    if (view.state === "managed_by_org") body += line(t(entry.org?.note ?? "srcOrgNote"));
    // An expired GitHub app sign-in gets no again button here: that sign-in is not built yet.
    else if (c.error) body += line(errorText(entry.id, c.error));
    if (!view.hasReading) {
      const waiting = view.state === "not_detected" || view.state === "detected_not_configured";
      body += line(waiting ? t(entry.action.kind === "key" ? "srcNeedsKey" : "srcWaiting") : t("checking"));
    }
    out.push({ key: entry.id, html: card(entry.id, entry.label(), body, { ...switchOpts(entry.id, gs), plan: view.plan }) });
  }
  return out;
}

// The user's order first, the rest in their natural order.
export function orderCards<T extends { key: string }>(parts: T[], cardOrder: unknown): T[] {
  const order = Array.isArray(cardOrder) ? cardOrder.filter((k): k is string => typeof k === "string") : [];
  const rank = (k: string) => (order.includes(k) ? order.indexOf(k) : order.length);
  return parts.map((p, i) => [p, i] as const).sort((a, b) => rank(a[0].key) - rank(b[0].key) || a[1] - b[1]).map(([p]) => p);
}

// The tool with the most left among the command-line tools, when at least two have a value.
export function useNowLine(ctx: ViewContext): string | null {
  const { snap } = ctx;
  const best: Array<{ tool: string; pct: number }> = [];
  const consider = (gs: LimitGroup[], tool: string) => {
    const live = gs.filter((g) => !isOld(g, snap));
    const pool = live.some((g) => !g.name) ? live.filter((g) => !g.name) : live;
    if (pool.length) best.push({ tool, pct: Math.max(...pool.map(groupLeft)) });
  };
  const byTool = (key: string, acct?: string) => ctx.groups.filter((g) => g.toolKey === key && g.acct === acct);
  if (typeof snap.antigravityAge !== "number") consider(byTool("a"), toolName("a", ctx.settings));
  if (!(typeof snap.codexAge === "number" && snap.codexAge >= 600)) consider(byTool("x"), toolName("x", ctx.settings));
  consider(byTool("c"), toolName("c", ctx.settings));
  consider(byTool("g"), "Grok");
  for (const a of snap.accounts ?? []) {
    if (a.tool === "codex" && typeof a.ageS === "number" && a.ageS >= 600) continue;
    const gs = byTool(a.tool === "codex" ? "x" : "c", a.id);
    if (gs[0]) consider(gs, gs[0].tool);
  }
  if (best.length < 2) return null;
  let top = best[0]!;
  for (const b of best) if (b.pct > top.pct) top = b;
  return t("useNow", { tool: top.tool, pct: top.pct });
}

export { isLive };
