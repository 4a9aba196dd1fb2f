// The scheduled starter block of the settings view: it edits autoStart in the settings document,
// which the native scheduler reads, and shows what the scheduler reports of itself.
import { esc } from "../escape";
import { t } from "../strings";
import { FIXED_TARGETS, isAntigravity, isStartTarget } from "../startNow";
import { whyText, type StartResult } from "../startWhy";
import { block, box, button, chip, notAvailable, para, toggle } from "./blocks";
import type { PageContext } from "./context";

export const DEFAULT_TIME = "07:00";
export const DEFAULT_INTERVAL = "5:01";
export const RETRY_MINUTES = 30;
export const RETRY_TRIES = 3;

export interface AutoStart {
  on: boolean;
  time: string;
  repeat: boolean;
  interval: string;
  targets: string[];
  agyMode: "remind" | "auto";
  agyConsent: boolean;
}

const CLOCK = /^(\d{1,2}):(\d{2})$/;

/** A daily start time: H:MM or HH:MM, hours 0 to 23, minutes 00 to 59. */
export function validTime(text: unknown): boolean {
  const m = typeof text === "string" ? CLOCK.exec(text) : null;
  return !!m && Number(m[1]) <= 23 && Number(m[2]) <= 59;
}

/** A repeat interval of 1:00 to 24:00 written as H:MM; null when the text is not one. */
export function normaliseInterval(text: unknown): string | null {
  const m = typeof text === "string" ? CLOCK.exec(text.trim()) : null;
  if (!m || Number(m[2]) > 59) return null;
  const mins = Number(m[1]) * 60 + Number(m[2]);
  if (mins < 60 || mins > 1440) return null;
  return `${Math.floor(mins / 60)}:${String(mins % 60).padStart(2, "0")}`;
}

export function intervalMinutes(text: string): number {
  const [h, m] = (normaliseInterval(text) ?? DEFAULT_INTERVAL).split(":");
  return Number(h) * 60 + Number(m);
}

/** The chosen fixed targets in their fixed order, then the chosen account targets; nothing else. */
export function orderTargets(list: unknown): string[] {
  const chosen = Array.isArray(list) ? list.filter(isStartTarget) : [];
  const fixed = FIXED_TARGETS.filter((x) => chosen.includes(x));
  const accounts = chosen.filter((x, i) => x.includes("@") && chosen.indexOf(x) === i);
  return [...fixed, ...accounts];
}

/** autoStart as stored, completed with the defaults. */
export function readAutoStart(raw: unknown): AutoStart {
  const a = raw && typeof raw === "object" && !Array.isArray(raw) ? (raw as Record<string, unknown>) : {};
  return {
    on: a.on === true,
    time: validTime(a.time) ? (a.time as string) : DEFAULT_TIME,
    repeat: a.repeat === true,
    interval: normaliseInterval(a.interval) ?? DEFAULT_INTERVAL,
    targets: orderTargets(a.targets),
    agyMode: a.agyMode === "auto" ? "auto" : "remind",
    agyConsent: a.agyConsent === true,
  };
}

/** Ticks or unticks a target; the last chosen target stays. */
export function pickTarget(chosen: string[], target: string, on: boolean): string[] {
  if (!isStartTarget(target)) return chosen;
  if (on) return orderTargets([...chosen, target]);
  const left = chosen.filter((x) => x !== target);
  return left.length ? orderTargets(left) : chosen;
}

export interface Offers {
  claudeCode: boolean;
  codex: boolean;
  antigravity: boolean;
  accounts: Record<string, boolean>;
}

export function offersOf(state: Record<string, unknown> | null): Offers {
  const o = state?.offers && typeof state.offers === "object" ? (state.offers as Record<string, unknown>) : {};
  const accounts: Record<string, boolean> = {};
  if (o.accounts && typeof o.accounts === "object") for (const [id, v] of Object.entries(o.accounts as object)) accounts[id] = v === true;
  return { claudeCode: o.claudeCode === true, codex: o.codex === true, antigravity: o.antigravity === true, accounts };
}

export function accountTarget(id: string): string {
  return id.startsWith("codex-") ? `codex@${id}` : `claudeCode@${id}`;
}

export function offered(o: Offers, target: string): boolean {
  if (isAntigravity(target)) return o.antigravity;
  const at = target.indexOf("@");
  if (at >= 0) return o.accounts[target.slice(at + 1)] === true;
  return target === "claudeCode" ? o.claudeCode : target === "codex" ? o.codex : false;
}

const anyOffered = (o: Offers) => o.claudeCode || o.codex || o.antigravity || Object.values(o.accounts).some((v) => v);

/** The targets a turn-on chooses when none is chosen. */
export function defaultTargets(o: Offers): string[] {
  const tools = (["claudeCode", "codex"] as const).filter((x) => o[x]);
  if (tools.length) return tools;
  return o.antigravity ? ["antigravityGemini", "antigravityClaude"] : [];
}

/** Every target the block lists, in its order: each tool followed by its accounts. */
export function listedTargets(o: Offers, chosen: string[]): string[] {
  const accounts = [...Object.keys(o.accounts).map(accountTarget), ...chosen.filter((x) => x.includes("@"))].filter(isStartTarget);
  const of = (base: string) => [...new Set(accounts.filter((x) => x.startsWith(`${base}@`)))].sort();
  return ["claudeCode", ...of("claudeCode"), "codex", ...of("codex"), "antigravityGemini", "antigravityClaude"];
}

export type NameOf = (target: string) => string;

const FIXED_NAMES: Record<string, string> = {
  claudeCode: "Claude Code",
  codex: "Codex",
  antigravityGemini: "Antigravity: Gemini",
  antigravityClaude: "Antigravity: Claude",
};

/** The block's names: an account target as its card; a default account by its label once the tool has extra accounts. */
export function targetName(target: string, label: (accountId: string) => string, hasExtras: (base: string) => boolean): string {
  const at = target.indexOf("@");
  if (at >= 0) return `${FIXED_NAMES[target.slice(0, at)]} · ${label(target.slice(at + 1))}`;
  if ((target === "claudeCode" || target === "codex") && hasExtras(target)) return `${FIXED_NAMES[target]} · ${label(target === "claudeCode" ? "claude" : "codex")}`;
  return FIXED_NAMES[target] ?? target;
}

function whenText(at: number, locale?: string): string {
  return new Intl.DateTimeFormat(locale, { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" }).format(at);
}

export function clockText(at: number, locale?: string): string {
  return new Intl.DateTimeFormat(locale, { hour: "2-digit", minute: "2-digit" }).format(at);
}

/** The last run line; "" when the last run has no results. */
export function lastRunLine(last: unknown, nameOf: NameOf, next: number | null, locale?: string): string {
  const l = last && typeof last === "object" ? (last as Record<string, unknown>) : null;
  const results = Array.isArray(l?.results) ? (l.results as Array<StartResult & { target?: unknown; account?: unknown }>) : [];
  if (!results.length) return "";
  const name = (r: { target?: unknown; account?: unknown }) => nameOf(typeof r.account === "string" && r.account ? `${String(r.target)}@${r.account}` : String(r.target));
  const time = whenText(typeof l!.at === "number" ? l!.at : 0, locale);
  const ok = results.filter((r) => r.outcome === "ok");
  const failed = results.filter((r) => r.outcome !== "ok");
  if (!failed.length) {
    const reasons = ok.map((r) => [name(r), whyText(r, name(r))]).filter(([, why]) => why).map(([n, why]) => `${n}: ${why}`);
    return t("asLastOk", { time, names: ok.map(name).join(" + ") }) + (reasons.length ? ` (${reasons.join("; ")})` : "");
  }
  const reason = whyText(failed[0]!, name(failed[0]!));
  const what = ok.length
    ? t("asPartial", { ok: ok.map(name).join(" + "), failed: failed.map(name).join(" + "), reason })
    : t("asFailed", { names: failed.map(name).join(" + "), reason });
  const after = l!.retry === true ? t("asRetry", { min: RETRY_MINUTES, n: RETRY_TRIES }) : next !== null ? t("asGiveUp", { clock: clockText(next, locale) }) : "";
  return `${time}: ${what}${after ? ` ${after}` : ""}`;
}

const sameDay = (a: number, b: number) => new Date(a).toDateString() === new Date(b).toDateString();

/** The next start line: today or tomorrow and the clock of the later of next and now. */
export function nextLine(next: unknown, now: unknown, locale?: string): string {
  if (typeof next !== "number") return "";
  const n = typeof now === "number" ? now : next;
  const at = Math.max(next, n);
  return t("asNext", { day: t(sameDay(at, n) ? "asToday" : "asTomorrow"), clock: clockText(at, locale) });
}

export function perDay(state: Record<string, unknown> | null, interval: string): number {
  return typeof state?.perDay === "number" ? state.perDay : Math.max(1, Math.floor(1440 / intervalMinutes(interval)));
}

// What the block remembers between drawings.
const mem = {
  state: null as Record<string, unknown> | null,
  missing: false,
  intervalEntry: null as string | null,
  consentAsk: false,
};

export function resetStarterMemory(): void {
  Object.assign(mem, { state: null, missing: false, intervalEntry: null, consentAsk: false });
}

/** autostart_state; a redraw when it answers. */
export async function refreshStarter(ctx: PageContext): Promise<void> {
  try {
    const s = await ctx.invoke("autostart_state");
    mem.state = s && typeof s === "object" ? (s as Record<string, unknown>) : null;
    mem.missing = false;
  } catch (e) {
    if (!notAvailable(e) || mem.missing) return;
    mem.missing = true;
  }
  ctx.redraw();
}

export interface StarterNames {
  label(accountId: string): string;
  hasExtras(base: string): boolean;
  locale?: string;
}

export function starterBlock(ctx: PageContext, names: StarterNames): string {
  const as = readAutoStart(ctx.store.settings.autoStart);
  const o = offersOf(mem.state);
  const nameOf = (x: string) => targetName(x, names.label, names.hasExtras);
  let inner = para(t("asTitle"));
  inner += toggle(t("asEnable"), as.on, { "data-as-on": true }, { disabled: !as.on && !anyOffered(o) });
  if (mem.missing) inner += para(t("notYetHere"), "note");
  if (!as.on) return block("autostart", t("sbAutoStart"), inner + (anyOffered(o) ? "" : para(t("asToolsHint"))));
  inner += `<div class="picks">`;
  for (const x of listedTargets(o, as.targets)) {
    const chosen = as.targets.includes(x);
    const shows = offered(o, x) || chosen || !x.includes("@");
    if (shows) inner += box(nameOf(x), chosen, { "data-as-target": x }, !offered(o, x) && !chosen);
  }
  inner += `</div>`;
  if (as.targets.some((x) => x.startsWith("claudeCode"))) inner += para(t("asClaudeCodeDesc"));
  if (as.targets.some((x) => x.startsWith("codex"))) inner += para(t("asCodexDesc"));
  if (as.targets.some(isAntigravity)) {
    const auto = as.agyMode === "auto" && as.agyConsent;
    inner += `<div class="chips">` + chip(t("asAgyRemind"), !auto, { "data-as-agy": "remind" }) + chip(t("asAgyAuto"), auto, { "data-as-agy": "auto" }) + `</div>`;
    if (auto) inner += para(t("asAgyDesc"));
    else if (mem.consentAsk) {
      inner +=
        `<div class="consent-box"><h4>${esc(t("asConsentTitle"))}</h4>` + para(t("asAgyDesc")) + para(t("asAgyTerms")) +
        button(t("asConsentAccept"), { "data-as-consent": true }) + button(t("asConsentTerms"), { "data-link": "antigravity-terms" }, "link") + `</div>`;
    } else inner += para(t("asRemindNote"));
  }
  if (!o.claudeCode || !o.codex) inner += para(t("asToolsHint"));
  if (!o.antigravity && !as.targets.some(isAntigravity)) inner += para(t("asAgyMissing"));
  inner += `<label class="field"><span>${esc(t("asTime"))}</span><input type="text" data-as-time inputmode="numeric" maxlength="5" value="${esc(as.time)}"></label>`;
  inner += para(t("asTimeDesc"));
  inner += toggle(t("asRepeat"), as.repeat, { "data-as-repeat": true });
  if (as.repeat) {
    const shown = mem.intervalEntry ?? as.interval;
    inner += `<label class="field"><span>${esc(t("asInterval"))}</span><input type="text" data-as-interval maxlength="5" value="${esc(shown)}"></label>`;
    if (mem.intervalEntry !== null) inner += para(t("asInvalid", { interval: as.interval }), "note");
    inner += para(t("asRecommended", { interval: DEFAULT_INTERVAL }));
    inner += para(t("asRepeatDesc", { time: as.time, interval: as.interval }));
    inner += para(t("asPerDay", { n: perDay(mem.state, as.interval) }));
  }
  const next = typeof mem.state?.next === "number" ? mem.state.next : null;
  inner += para(nextLine(next, mem.state?.now, names.locale));
  inner += para(lastRunLine(mem.state?.last, nameOf, next, names.locale), "msg");
  return block("autostart", t("sbAutoStart"), inner);
}

/** Writes autoStart whole (the completed values with the change over them), saves, asks again. */
export async function writeAutoStart(ctx: PageContext, change: Partial<AutoStart>): Promise<void> {
  const s = ctx.store.settings;
  const raw = s.autoStart && typeof s.autoStart === "object" && !Array.isArray(s.autoStart) ? (s.autoStart as Record<string, unknown>) : {};
  s.autoStart = { ...raw, ...readAutoStart(raw), ...change };
  ctx.redraw();
  await ctx.store.save();
  await refreshStarter(ctx);
}

/** A change of a switch, box or field of the block; true when it was handled here. */
export function starterChange(ctx: PageContext, target: Element): boolean {
  if (!(target instanceof HTMLInputElement)) return false;
  const as = readAutoStart(ctx.store.settings.autoStart);
  if (target.hasAttribute("data-as-on")) {
    const on = target.checked;
    const targets = on && !as.targets.length ? defaultTargets(offersOf(mem.state)) : as.targets;
    void writeAutoStart(ctx, { on, targets });
  } else if (target.hasAttribute("data-as-time")) {
    // The view patches its markup in place, so the field is set here: the taken text or the stored one.
    const text = target.value.trim();
    target.value = validTime(text) ? text : as.time;
    if (validTime(text)) void writeAutoStart(ctx, { time: text });
    else ctx.redraw();
  } else if (target.hasAttribute("data-as-repeat")) {
    mem.intervalEntry = null;
    void writeAutoStart(ctx, { repeat: target.checked });
  } else if (target.hasAttribute("data-as-interval")) {
    const interval = normaliseInterval(target.value);
    if (interval) {
      target.value = interval;
      mem.intervalEntry = null;
      void writeAutoStart(ctx, { interval });
    } else {
      mem.intervalEntry = target.value;
      ctx.redraw();
    }
  } else if (target.hasAttribute("data-as-target")) {
    const targets = pickTarget(as.targets, target.getAttribute("data-as-target")!, target.checked);
    if (targets === as.targets) target.checked = true;
    void writeAutoStart(ctx, { targets });
  } else return false;
  return true;
}

/** A click on a mode chip or the consent box's agree button; true when handled here. */
export function starterClick(ctx: PageContext, target: Element): boolean {
  const btn = target.closest("button");
  if (!btn) return false;
  const as = readAutoStart(ctx.store.settings.autoStart);
  if (btn.hasAttribute("data-as-agy")) {
    if (btn.getAttribute("data-as-agy") === "auto") {
      if (as.agyConsent) void writeAutoStart(ctx, { agyMode: "auto" });
      else {
        mem.consentAsk = true;
        ctx.redraw();
      }
    } else {
      mem.consentAsk = false;
      void writeAutoStart(ctx, { agyMode: "remind", agyConsent: false });
    }
  } else if (btn.hasAttribute("data-as-consent")) {
    mem.consentAsk = false;
    void writeAutoStart(ctx, { agyMode: "auto", agyConsent: true });
  } else return false;
  return true;
}
