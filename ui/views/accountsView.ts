// The accounts block: the default and extra Claude Code and Codex accounts, with adding, signing
// in, nicknames and removal.
import { esc } from "../escape";
import { defaultEmailOf } from "../groups";
import { accountLabel, accountNumber, saysSignedOut, shortEmail, shortLabel, toolKeyOf, toolName as labelToolName } from "../labels";
import { currentLocale, t } from "../strings";
import type { Settings } from "../settings/document";
import { ids } from "../settings/document";
import { block, button, para, typing } from "./blocks";
import type { PageContext } from "./context";

export type Tool = "claude" | "codex";
const TOOLS: readonly Tool[] = ["claude", "codex"];
export const NICK_MAX = 40;

export interface Account {
  id: string;
  tool: Tool;
  email: string | null;
  plan: string | null;
  signedIn: boolean | null;
}

export interface AccountsState {
  accounts: Account[];
  defaults: Record<Tool, string | null>;
  installed: Record<Tool, boolean>;
  max: number;
}

const mem = {
  state: null as AccountsState | null,
  lastSeen: "",
  owed: false,
  asking: null as string | null,
  messages: new Map<string, string>(),
};

export function resetAccountsMemory(): void {
  mem.state = null;
  mem.lastSeen = "";
  mem.owed = false;
  mem.asking = null;
  mem.messages.clear();
}

const str = (x: unknown): string | null => (typeof x === "string" && x ? x : null);

export function asAccountsState(x: unknown): AccountsState | null {
  if (!x || typeof x !== "object") return null;
  const r = x as Record<string, unknown>;
  const list = Array.isArray(r.list) ? r.list : [];
  const accounts: Account[] = [];
  for (const a of list) {
    if (!a || typeof a !== "object") continue;
    const o = a as Record<string, unknown>;
    if (typeof o.id !== "string" || (o.tool !== "claude" && o.tool !== "codex")) continue;
    accounts.push({ id: o.id, tool: o.tool, email: str(o.email), plan: str(o.plan), signedIn: typeof o.signedIn === "boolean" ? o.signedIn : null });
  }
  const d = (r.defaults && typeof r.defaults === "object" ? r.defaults : {}) as Record<string, unknown>;
  const i = (r.installed && typeof r.installed === "object" ? r.installed : {}) as Record<string, unknown>;
  return {
    accounts,
    defaults: { claude: str(d.claude), codex: str(d.codex) },
    installed: { claude: i.claude === true, codex: i.codex === true },
    max: typeof r.max === "number" ? r.max : 3,
  };
}

function nicks(s: Settings): Record<string, unknown> {
  return s.accountNicks && typeof s.accountNicks === "object" && !Array.isArray(s.accountNicks) ? (s.accountNicks as Record<string, unknown>) : {};
}

export { accountLabel, accountNumber, shortEmail, shortLabel };

const toolName = (ctx: PageContext, tool: Tool) => labelToolName(toolKeyOf(tool), ctx.store.settings);

function acctOff(s: Settings): string[] {
  return ids(s, "acctOff");
}

function defaultEmail(ctx: PageContext, tool: Tool): string | null {
  const snap = ctx.snap();
  return (snap ? defaultEmailOf(snap, tool) : null) ?? mem.state?.defaults[tool] ?? null;
}

type SignIn = "in" | "out" | "waiting";

export function defaultSignIn(ctx: PageContext, tool: Tool): SignIn {
  const snap = ctx.snap();
  if (tool === "claude") {
    const card = snap?.providers?.find((c) => c.id === "c");
    if (typeof card?.error === "string" && card.error.toLowerCase().includes("not signed in")) return "out";
    if (defaultEmail(ctx, tool) || (snap?.claude && !snap.claudeError)) return "in";
    return "waiting";
  }
  if (saysSignedOut(snap?.codexError)) return "out";
  if (defaultEmail(ctx, tool) || (snap?.codex && !snap.codexError)) return "in";
  return "waiting";
}

function extraEmail(ctx: PageContext, a: Account): string | null {
  return str(ctx.snap()?.accounts?.find((r) => r.id === a.id)?.email) ?? a.email;
}

function extraSignIn(ctx: PageContext, a: Account): SignIn {
  if (a.signedIn === false) return "out";
  if (a.signedIn === true || extraEmail(ctx, a)) return "in";
  return "waiting";
}

/** The label an account's cards carry: nickname, e-mail or number; "claude" and "codex" are the default accounts. */
export function labelOfAccount(ctx: PageContext, id: string): string {
  if (id === "claude" || id === "codex") return accountLabel(ctx.store.settings, id, defaultEmail(ctx, id));
  const a = mem.state?.accounts.find((x) => x.id === id);
  const email = str(ctx.snap()?.accounts?.find((r) => r.id === id)?.email) ?? a?.email ?? null;
  return accountLabel(ctx.store.settings, id, email);
}

/** True when the tool has an extra account in the held list or the snapshot. */
export function hasExtraAccounts(ctx: PageContext, tool: Tool): boolean {
  return !!mem.state?.accounts.some((a) => a.tool === tool) || !!ctx.snap()?.accounts?.some((a) => a.tool === tool);
}

const STATE_TEXT: Record<SignIn, string> = { in: "acctSignedIn", out: "acctSignedOut", waiting: "acctWaiting" };

function row(ctx: PageContext, tool: Tool, id: string, email: string | null, plan: string | null, sign: SignIn, isDefault: boolean): string {
  const s = ctx.store.settings;
  const nick = nicks(s)[id];
  const asking = mem.asking === id;
  const detail = [email, plan ? t("plan", { plan }) : null].filter(Boolean).join(" · ");
  const msg = mem.messages.get(id);
  const signIn = sign === "out" || (!isDefault && sign === "waiting");
  return (
    `<div class="acct-row" data-acct="${esc(id)}">` +
    `<div class="acct-line"><b>${esc(t("acctNumber", { n: accountNumber(id) }))}</b> <span class="acct-state">${esc(t(STATE_TEXT[sign]))}</span></div>` +
    (isDefault ? para(t("acctDefault", { tool: toolName(ctx, tool) }), "acct-detail") : "") +
    (detail ? para(detail, "acct-detail") : "") +
    `<input type="text" maxlength="${NICK_MAX}" data-acct-nick="${esc(id)}" placeholder="${esc(t("acctNick"))}" aria-label="${esc(t("acctNick"))}" value="${esc(typeof nick === "string" ? nick : "")}">` +
    (asking
      ? `<div class="ask">${para(t(isDefault ? "acctRemoveDefaultAsk" : "acctRemoveAsk", { tool: toolName(ctx, tool) }))}` +
        button(t("acctRemoveYes"), { "data-acct-remove-yes": id }) +
        button(t("acctKeep"), { "data-acct-keep": id }) +
        `</div>`
      : "") +
    (signIn ? button(t("acctSignIn"), { "data-acct-login": id }) : "") +
    (asking ? "" : button(t("acctRemove"), { "data-acct-remove": id })) +
    (msg ? para(t(msg, { tool: toolName(ctx, tool) }), "msg") : "") +
    `</div>`
  );
}

// The help line names both tools: "Claude Code or ChatGPT", in the page's language.
function toolList(ctx: PageContext): string {
  const names = TOOLS.map((tool) => toolName(ctx, tool));
  try {
    return new Intl.ListFormat(currentLocale() ?? undefined, { type: "disjunction" }).format(names);
  } catch {
    return names.join(" / ");
  }
}

/** The accounts block; empty when neither tool is installed nor has extra accounts. */
export function accountsBlock(ctx: PageContext): string {
  const st = mem.state;
  if (!st) return "";
  const off = acctOff(ctx.store.settings);
  let inner = "";
  for (const tool of TOOLS) {
    const extras = st.accounts.filter((a) => a.tool === tool);
    if (!st.installed[tool] && !extras.length) continue;
    let part = `<h4>${esc(toolName(ctx, tool))}</h4>`;
    const defaultOn = !off.includes(tool);
    if (defaultOn) part += row(ctx, tool, tool, defaultEmail(ctx, tool), null, defaultSignIn(ctx, tool), true);
    for (const a of extras) part += row(ctx, tool, a.id, extraEmail(ctx, a), a.plan, extraSignIn(ctx, a), false);
    if (defaultOn && extras.length >= st.max) part += para(t("acctMax", { n: st.max }));
    else part += button(t("acctAdd"), { "data-acct-add": tool });
    const addMsg = mem.messages.get(`add:${tool}`);
    if (addMsg) part += para(t(addMsg, { tool: toolName(ctx, tool) }), "msg");
    inner += `<div class="acct-tool" data-acct-tool="${tool}">${part}</div>`;
  }
  if (!inner) return "";
  return block("accounts", t("acctTitle"), para(t("acctHelp", { tool: toolList(ctx) })) + inner);
}

// What the redraw decision compares: the answer and each default account's sign-in and e-mail.
function seen(ctx: PageContext): string {
  return JSON.stringify([mem.state, TOOLS.map((tool) => [defaultSignIn(ctx, tool), defaultEmail(ctx, tool)])]);
}

/** Asks accounts_state; redraws when something changed, unless the user types (then owed). */
export async function refreshAccounts(ctx: PageContext): Promise<void> {
  const answer = asAccountsState(await ctx.invoke("accounts_state").catch(() => null));
  if (answer) mem.state = answer;
  const now = seen(ctx);
  const changed = now !== mem.lastSeen;
  mem.lastSeen = now;
  if (!changed && !mem.owed) return;
  if (typing()) {
    mem.owed = true;
    return;
  }
  mem.owed = false;
  ctx.redraw();
}

const DROP_LISTS = ["hidden", "bar", "stripBar", "stripOrder", "stripKnown", "cardOrder"] as const;

/** Drops every settings entry that belongs to the account: nickname and list entries ending "@id". */
export function forgetAccount(s: Settings, id: string): void {
  const n = nicks(s);
  if (id in n) {
    delete n[id];
    s.accountNicks = n;
  }
  const mine = (x: unknown) => typeof x === "string" && x.endsWith(`@${id}`);
  for (const k of DROP_LISTS) if (Array.isArray(s[k])) s[k] = (s[k] as unknown[]).filter((x) => !mine(x));
  const as = s.autoStart;
  if (as && typeof as === "object" && Array.isArray((as as Record<string, unknown>).targets)) {
    const a = as as Record<string, unknown>;
    a.targets = (a.targets as unknown[]).filter((x) => !mine(x));
  }
}

export function setNickname(s: Settings, id: string, text: string): void {
  const n = { ...nicks(s) };
  const v = text.trim().slice(0, NICK_MAX);
  if (v) n[id] = v;
  else delete n[id];
  s.accountNicks = n;
}

async function add(ctx: PageContext, tool: Tool): Promise<void> {
  const s = ctx.store.settings;
  const off = acctOff(s);
  if (off.includes(tool)) {
    s.acctOff = off.filter((x) => x !== tool);
    await ctx.store.save();
    ctx.redraw();
    return;
  }
  mem.messages.delete(`add:${tool}`);
  try {
    const answer = (await ctx.invoke("account_add", { tool })) as Record<string, unknown> | null;
    const id = answer && typeof answer.id === "string" ? answer.id : null;
    if (id) mem.messages.set(id, "acctOpened");
    await refreshAccounts(ctx);
  } catch {
    mem.messages.set(`add:${tool}`, "acctFailed");
  }
  ctx.redraw();
}

/** Opens the sign-in of an account: the tool's own for the default account, else its terminal. */
export async function login(ctx: PageContext, id: string): Promise<void> {
  const call = id === "claude" ? ctx.invoke("claude_login") : id === "codex" ? ctx.invoke("codex_login") : ctx.invoke("account_login", { id });
  try {
    await call;
    mem.messages.set(id, "acctOpened");
  } catch {
    mem.messages.set(id, "acctFailed");
  }
  ctx.redraw();
}

async function remove(ctx: PageContext, id: string): Promise<void> {
  mem.asking = null;
  const s = ctx.store.settings;
  if (id === "claude" || id === "codex") {
    const off = acctOff(s);
    if (!off.includes(id)) s.acctOff = [...off, id];
    await ctx.store.save();
    ctx.redraw();
    return;
  }
  try {
    await ctx.invoke("account_remove", { id });
  } catch {
    mem.messages.set(id, "acctFailed");
    ctx.redraw();
    return;
  }
  forgetAccount(s, id);
  ctx.dropAccount(id);
  mem.messages.delete(id);
  // The save sends the tray and strip items again.
  await ctx.store.save();
  await refreshAccounts(ctx);
  ctx.redraw();
}

export function accountsClick(ctx: PageContext, target: Element): boolean {
  const btn = target.closest("button");
  if (!btn) return false;
  const a = (k: string) => btn.getAttribute(k);
  if (btn.hasAttribute("data-acct-add")) void add(ctx, a("data-acct-add") as Tool);
  else if (btn.hasAttribute("data-acct-login")) void login(ctx, a("data-acct-login")!);
  else if (btn.hasAttribute("data-acct-remove")) {
    mem.asking = a("data-acct-remove");
    ctx.redraw();
  } else if (btn.hasAttribute("data-acct-keep")) {
    mem.asking = null;
    ctx.redraw();
  } else if (btn.hasAttribute("data-acct-remove-yes")) void remove(ctx, a("data-acct-remove-yes")!);
  else return false;
  return true;
}

/** A nickname field that lost its focus with a new value. */
export function accountsChange(ctx: PageContext, target: Element): boolean {
  if (!(target instanceof HTMLInputElement) || !target.hasAttribute("data-acct-nick")) return false;
  setNickname(ctx.store.settings, target.getAttribute("data-acct-nick")!, target.value);
  void ctx.store.save().then(() => ctx.redraw());
  return true;
}
