// The sources block of the settings view, the welcome view's tool list and the main view's line
// about found sources still waiting for a key. A stored key never comes back to the page: only
// its masked form does, and the field a key is typed in is cleared before the key is sent.
import { esc } from "../escape";
import { visibilityOf } from "../groups";
import { SOURCES, sourceById, stateFromError, type SourceEntry } from "../providers/registry";
import { cmdOf, currentLocale, t } from "../strings";
import type { SourceCard, SourceState } from "../types";
import { block, button, notAvailable, para, reason, toggle, typing } from "./blocks";
import { quiet, type PageContext } from "./context";

export interface KeyState {
  set: boolean;
  masked: string | null;
}

type FlowState = "idle" | "starting" | "waiting" | "done" | "denied" | "expired" | "failed";
interface Flow {
  state: FlowState;
  userCode: string | null;
  why: string;
}
interface GitHub {
  signedIn: boolean;
  expired: boolean;
  flow: Flow;
}

const GH_POLL_MS = 2_000;
const JUMP_HOLD_MS = 2_000;
const USER_CODE = /^[A-Z0-9-]{4,16}$/;

// Page memory of the block; lives as long as the page.
const mem = {
  keys: new Map<string, KeyState>(),
  messages: new Map<string, { key: string; why?: string }>(),
  guides: new Set<string>(),
  moreOpen: false,
  revealed: new Set<string>(),
  detection: null as SourceCard[] | null,
  detectAsked: false,
  terminalOpened: new Set<string>(),
  openFailed: new Set<string>(),
  github: null as GitHub | null,
  // github_device_state is not bound in this build yet.
  githubMissing: false,
  signedOutNote: false,
  jumpUntil: 0,
  ghTimer: null as ReturnType<typeof setInterval> | null,
};

/** Forgets everything; for tests. */
export function resetSourcesMemory(): void {
  if (mem.ghTimer) clearInterval(mem.ghTimer);
  mem.keys.clear();
  mem.messages.clear();
  mem.guides.clear();
  mem.moreOpen = false;
  mem.revealed.clear();
  mem.detection = null;
  mem.detectAsked = false;
  mem.terminalOpened.clear();
  mem.openFailed.clear();
  mem.github = null;
  mem.githubMissing = false;
  mem.signedOutNote = false;
  mem.jumpUntil = 0;
  mem.ghTimer = null;
}

const isKey = (e: SourceEntry) => e.action.kind === "key";
const keyState = (id: string): KeyState => mem.keys.get(id) ?? { set: false, masked: null };

function asKeyState(x: unknown): KeyState {
  if (!x || typeof x !== "object" || typeof (x as KeyState).set !== "boolean") return { set: false, masked: null };
  const k = x as KeyState;
  return { set: k.set, masked: k.set && typeof k.masked === "string" ? k.masked : null };
}

async function fetchKeyState(ctx: PageContext, e: SourceEntry): Promise<void> {
  if (e.action.kind !== "key") return;
  const cmd = e.action.stateCommand;
  const answer = await ctx.invoke(cmd, cmd === "manus_key_state" ? {} : { id: e.name }).catch(() => null);
  mem.keys.set(e.id, asKeyState(answer));
}

function asFlow(x: unknown): Flow {
  const f = x && typeof x === "object" ? (x as Record<string, unknown>) : {};
  const states: FlowState[] = ["idle", "waiting", "done", "denied", "expired", "failed"];
  let state = states.includes(f.state as FlowState) ? (f.state as FlowState) : "idle";
  const code = typeof f.userCode === "string" && USER_CODE.test(f.userCode) ? f.userCode : null;
  if (state === "waiting" && !code) state = "idle";
  const why = typeof f.why === "string" ? f.why.slice(0, 200) : "";
  return { state, userCode: code, why };
}

async function fetchGitHub(ctx: PageContext): Promise<boolean> {
  const answer = (await ctx.invoke("github_device_state").catch((e) => {
    mem.githubMissing = notAvailable(e);
    return null;
  })) as Record<string, unknown> | null;
  const before = JSON.stringify(mem.github);
  if (!answer || answer.available !== true) mem.github = null;
  else {
    const flow = asFlow(answer.flow);
    mem.github = { signedIn: answer.signedIn === true, expired: answer.expired === true, flow };
  }
  pollGitHub(ctx);
  return JSON.stringify(mem.github) !== before;
}

// While a device flow waits, its state is asked again every 2 s.
function pollGitHub(ctx: PageContext): void {
  const waiting = mem.github?.flow.state === "waiting";
  if (waiting && !mem.ghTimer) {
    mem.ghTimer = setInterval(() => {
      void fetchGitHub(ctx).then((changed) => {
        if (changed) ctx.redraw();
      });
    }, GH_POLL_MS);
  } else if (!waiting && mem.ghTimer) {
    clearInterval(mem.ghTimer);
    mem.ghTimer = null;
  }
}

/** Start-up: the key state of every key source, and the GitHub sign-in state when Copilot offers it. */
export async function loadSourceStates(ctx: PageContext): Promise<void> {
  const jobs: Array<Promise<unknown>> = SOURCES.filter(isKey).map((e) => fetchKeyState(ctx, e));
  if (SOURCES.some((e) => e.action.kind === "deviceSignIn")) jobs.push(fetchGitHub(ctx));
  await Promise.all(jobs);
}

/** The source's app could not be opened at the last try. */
export function appOpenFailed(id: string): boolean {
  return mem.openFailed.has(id);
}

export function keyStateOf(id: string): KeyState {
  return keyState(id);
}

function cardOf(ctx: PageContext, id: string): SourceCard | undefined {
  return ctx.snap()?.providers?.find((c) => c.id === id);
}

const SEARCHED: readonly SourceState[] = ["not_detected", "detected_not_configured"];

/**
 * The source's state and whether it was found: its snapshot card, except that a later detection
 * answer decides between not found and found-but-not-set-up, both ways, while there is no reading.
 */
export function sourceState(ctx: PageContext, e: SourceEntry): { state: SourceState | null; detected: boolean } {
  const snap = ctx.snap();
  const card = cardOf(ctx, e.id);
  const found = mem.detection?.find((c) => c.id === e.id || c.name === e.name);
  if (card) {
    if (!card.reading && SEARCHED.includes(card.state) && found && SEARCHED.includes(found.state)) {
      return { state: found.state, detected: found.state === "detected_not_configured" || found.detected === true };
    }
    return { state: card.state, detected: card.detected || !!card.reading || card.state !== "not_detected" };
  }
  let state: SourceState | null = snap && e.raw ? stateFromError(snap[e.raw.error], snap[e.raw.field], keyState(e.id).set) : null;
  if (found && found.state !== "not_detected" && (state === null || state === "not_detected")) state = found.state;
  return { state, detected: found?.detected === true || (state !== null && state !== "not_detected") };
}

export function stateOf(ctx: PageContext, e: SourceEntry): SourceState | null {
  return sourceState(ctx, e).state;
}

function hasReading(ctx: PageContext, e: SourceEntry): boolean {
  const snap = ctx.snap();
  if (!snap) return false;
  if (e.raw) return !!snap[e.raw.field];
  return !!cardOf(ctx, e.id)?.reading;
}

const hidden = (ctx: PageContext, e: SourceEntry) => visibilityOf(e.name, ctx.store.settings) === "hide";

/** The text after a source's name. */
export function statusText(ctx: PageContext, e: SourceEntry): string {
  if (hidden(ctx, e)) return t("srcOff");
  if (!ctx.snap()) return t("checking");
  const state = stateOf(ctx, e);
  switch (state) {
    case "ok": return t(hasReading(ctx, e) ? "srcOk" : "srcWaiting");
    case "auth_needed": return t("signInNeeded");
    case "format_changed": return t("srcFormat");
    case "not_running": return t("srcNotRunning");
    case "detected_not_configured": return t(isKey(e) && !keyState(e.id).set ? "srcNeedsKey" : "srcWaiting");
    case "managed_by_org": return t(e.org?.status ?? "srcOrg");
    case "error": return t("srcError");
    default: return t("notFound");
  }
}

function isFound(ctx: PageContext, e: SourceEntry): boolean {
  return hidden(ctx, e) || sourceState(ctx, e).detected;
}

// A step whose text names a command shows that command as code.
function stepHtml(key: string, name: string): string {
  const cmd = cmdOf(key);
  if (!cmd) return `<li>${esc(t(key, { name }))}</li>`;
  const [before, after] = t(key, { name, cmd: "\u0000" }).split("\u0000");
  return `<li>${esc(before ?? "")}<code>${esc(cmd)}</code>${esc(after ?? "")}</li>`;
}

function keyAction(e: SourceEntry): string {
  const k = keyState(e.id);
  if (k.set) {
    return (
      `<div class="key-stored"><span>${esc(t("manusKeyInUse", { key: k.masked ?? "••••" }))}</span>` +
      button(t("manusRemove"), { "data-key-remove": e.id }) +
      `</div>`
    );
  }
  const placeholder = t(e.placeholder ?? "srcKeyPlaceholder", { name: e.label() });
  return (
    `<div class="key-entry"><input type="password" data-key-field="${esc(e.id)}" autocomplete="off" spellcheck="false" ` +
    `autocapitalize="off" placeholder="${esc(placeholder)}" aria-label="${esc(placeholder)}">` +
    button(t("manusSave"), { "data-key-save": e.id }) +
    `</div>`
  );
}

function deviceAction(ctx: PageContext): string {
  const gh = mem.github;
  if (!gh && mem.githubMissing) return button(t("srcGhAppSignIn"), { "data-gh-start": true, disabled: true }) + para(t("notYetHere"), "note");
  if (!gh) return "";
  const f = gh.flow;
  if (f.state === "starting") return para(t("checking"));
  if (f.state === "waiting" && f.userCode) {
    return (
      para(t("srcGhAppCode")) +
      `<p class="code"><code>${esc(f.userCode)}</code></p>` +
      button(t("srcGhAppOpen"), { "data-link": "github-device" }) +
      button(t("srcGhAppCancel"), { "data-gh-cancel": true }) +
      para(t("srcGhAppWaiting"))
    );
  }
  if (gh.signedIn && !gh.expired) {
    return (
      para(t("srcGhAppSignedIn")) +
      button(t("srcGhAppSignOut"), { "data-gh-signout": true }) +
      button(t("srcGhAppAuthorizations"), { "data-link": "github-authorizations" }) +
      para(t("srcGhAppRevoke"))
    );
  }
  let outcome = "";
  if (f.state === "denied") outcome = t("srcGhAppDenied");
  else if (f.state === "expired") outcome = t("srcGhAppExpired");
  else if (f.state === "failed") outcome = t("srcGhAppFailed", { why: f.why });
  else if (mem.signedOutNote) outcome = t("srcGhAppSignedOut");
  void ctx;
  return (
    para(t(gh.expired ? "srcGhAppAgain" : "srcGhAppOr")) +
    button(t(gh.expired ? "srcGhAppAgainBtn" : "srcGhAppSignIn"), { "data-gh-start": true }) +
    para(outcome, "msg")
  );
}

function actionHtml(ctx: PageContext, e: SourceEntry): string {
  const a = e.action;
  const state = stateOf(ctx, e);
  switch (a.kind) {
    case "key": return keyAction(e);
    case "terminalSignIn":
      if (!state || !a.states.includes(state)) return "";
      return button(t("claudeSignInBtn"), { "data-terminal": e.id }) + (mem.terminalOpened.has(e.id) ? para(t("claudeSignInOpened")) : "");
    case "openApp":
      if (!state || !a.states.includes(state)) return "";
      return button(t("srcAgOpen"), { "data-open-app": e.id }) + (mem.openFailed.has(e.id) ? para(t("srcOpenFailed"), "msg") : "");
    case "deviceSignIn": return deviceAction(ctx);
    default: return "";
  }
}

function messageText(e: SourceEntry): string {
  const m = mem.messages.get(e.id);
  if (!m) return "";
  return t(m.key, { name: e.label(), why: m.why ?? "" });
}

// Steps and links are for setting up; once a key is stored only the why, the note, the action
// and the warning stay.
function guideHtml(ctx: PageContext, e: SourceEntry): string {
  const stored = isKey(e) && keyState(e.id).set;
  const name = e.label();
  let out = para(t(e.why, { name }));
  if (!stored) out += `<ol class="steps">${e.steps.map((s) => stepHtml(s, name)).join("")}</ol>`;
  if (e.note) out += para(t(e.note, { name }));
  if (!stored) out += `<div class="links">${e.links.map(([id, text]) => button(t(text, { name }), { "data-link": id })).join("")}</div>`;
  out += actionHtml(ctx, e);
  out += para(messageText(e), "msg");
  if (e.warn) out += para(t(e.warn, { name }), "warn");
  return `<div class="guide">${out}</div>`;
}

function rowHtml(ctx: PageContext, e: SourceEntry, found: boolean): string {
  const open = mem.guides.has(e.id);
  const sw = found ? toggle(t("srcSwitchAria", { name: e.label() }), !hidden(ctx, e), { "data-src-switch": e.name }) : "";
  return (
    `<div class="src-row${mem.revealed.has(e.id) ? " revealed" : ""}" data-src="${esc(e.id)}">` +
    `<div class="src-line"><span class="src-name">${esc(e.label())}</span><span class="src-status">${esc(statusText(ctx, e))}</span>` +
    button(t("srcHow"), { "data-src-how": e.id, "aria-expanded": open ? "true" : "false" }) +
    `</div>${sw}${open ? guideHtml(ctx, e) : ""}</div>`
  );
}

// The first drawing after a visit to the main view asks for detection once.
function askDetection(ctx: PageContext): void {
  if (mem.detectAsked) return;
  mem.detectAsked = true;
  void ctx.invoke("providers_detect").then(
    (cards) => {
      if (!Array.isArray(cards)) return;
      mem.detection = cards as SourceCard[];
      if (!typing()) ctx.redraw();
    },
    () => null,
  );
}

/** The sources block of the settings view. */
export function sourcesBlock(ctx: PageContext): string {
  askDetection(ctx);
  const found = SOURCES.filter((e) => isFound(ctx, e));
  const others = SOURCES.filter((e) => !found.includes(e));
  let inner = para(t("srcIntro")) + `<h4>${esc(t("foundTitle"))}</h4>`;
  inner += found.length ? found.map((e) => rowHtml(ctx, e, true)).join("") : para(t("srcNoneFound"));
  if (others.length) {
    const open = mem.moreOpen || others.some((e) => mem.revealed.has(e.id));
    inner +=
      `<details class="src-more" data-src-more${open ? " open" : ""}><summary>${esc(t("srcMore"))}</summary>` +
      others.map((e) => rowHtml(ctx, e, false)).join("") +
      `</details>`;
  }
  return block("sources", t("srcTitle"), inner);
}

type WelcomeWord = "off" | "checking" | "ready" | "key" | "signedOut" | "closed" | "found" | "missing";
const WORD_TEXT: Record<WelcomeWord, string> = {
  off: "srcOff", checking: "checking", ready: "srcStateReady", key: "srcStateKey", signedOut: "srcStateSignedOut",
  closed: "srcStateClosed", found: "found", missing: "srcStateMissing",
};

export function welcomeWord(ctx: PageContext, e: SourceEntry): WelcomeWord | null {
  if (hidden(ctx, e)) return "off";
  if (!ctx.snap()) return "checking";
  const state = stateOf(ctx, e);
  const key = isKey(e);
  if (state === "ok") return "ready";
  if (key && (state === "auth_needed" || state === "not_detected" || state === null || (state === "detected_not_configured" && !keyState(e.id).set))) return "key";
  if (state === "auth_needed") return "signedOut";
  if (state === "not_running") return "closed";
  if (state === "detected_not_configured") return "found";
  if (state === "not_detected" || state === null) return "missing";
  return null;
}

/** The welcome view's tool list. */
export function welcomeTools(ctx: PageContext): string {
  askDetection(ctx);
  const rows = ["c", "x", "a", "g", "m"].map((id) => {
    const e = sourceById(id)!;
    const word = welcomeWord(ctx, e);
    const text = word ? t(WORD_TEXT[word]) : statusText(ctx, e);
    const mark = word === "ready" ? `<span class="ok" aria-hidden="true">✓</span>` : "";
    const chip = word && !["ready", "found", "checking"].includes(word) ? button(t("srcSetUp"), { "data-setup": e.id }, "chip") : "";
    const label = id === "x" ? (ctx.store.settings.codexName === "codex" ? "Codex" : "ChatGPT") : e.label();
    return `<li data-tool="${esc(id)}"><span class="src-name">${esc(label)}</span><span class="src-status">${mark}${esc(text)}</span>${chip}</li>`;
  });
  return `<div class="welcome-tools"><h3>${esc(t("welcomeToolsTitle"))}</h3>${para(t("welcomeToolsIntro"))}<ul>${rows.join("")}</ul>${para(t("welcomeToolsBrowser"))}</div>`;
}

/** The main view's line naming found key sources that still wait for a key; empty when none. */
export function foundSourcesLine(ctx: PageContext): string {
  const waiting = SOURCES.filter(
    (e) => isKey(e) && !hidden(ctx, e) && stateOf(ctx, e) === "detected_not_configured" && !hasReading(ctx, e) && !keyState(e.id).set,
  );
  if (!waiting.length) return "";
  const names = waiting.map((e) => e.label());
  let list = names.join(", ");
  try {
    list = new Intl.ListFormat(currentLocale() ?? undefined, { type: "conjunction" }).format(names);
  } catch {
    // keep the plain list
  }
  return `<div class="src-also">${esc(t("srcAlso", { names: list }))} ${button(t("srcAlsoSetup"), { "data-setup": waiting.map((e) => e.id).join(",") }, "link")}</div>`;
}

/** Opens the guides of the named sources and holds the block at the top for a moment. */
export function revealSources(list: string, now = Date.now()): void {
  const ids = list.split(",").map((s) => s.trim()).filter((s) => sourceById(s));
  mem.guides = new Set(ids);
  mem.revealed = new Set(ids);
  mem.jumpUntil = now + JUMP_HOLD_MS;
}

/** Where the settings view should scroll after a fit, while a jump is held: the row or the block. */
export function jumpTarget(root: ParentNode, now = Date.now()): Element | null {
  if (now > mem.jumpUntil) {
    if (mem.jumpUntil) {
      mem.jumpUntil = 0;
      mem.revealed.clear();
    }
    return null;
  }
  const first = [...mem.revealed][0];
  return (first && root.querySelector(`[data-src="${CSS.escape(first)}"]`)) || root.querySelector('[data-block="sources"]');
}

/** Every drawing of the main view: detection is asked again on the next visit, reveal marks go. */
export function leftForMain(): void {
  mem.detectAsked = false;
  mem.revealed.clear();
  mem.jumpUntil = 0;
}

function keyTexts(e: SourceEntry) {
  const manus = e.id === "m";
  const admin = e.action.kind === "key" && e.action.admin === true;
  return {
    checking: manus ? "manusChecking" : "srcKeyChecking",
    saved: manus ? "manusSaved" : "srcKeySaved",
    removed: manus ? "manusRemoved" : "srcKeyRemoved",
    rejected: (e.action.kind === "key" && e.action.rejected) || "srcKeyRejected",
    wrong: manus ? "manusKeyWrong" : "srcKeyWrong",
    admin,
  };
}

async function saveKey(ctx: PageContext, e: SourceEntry, field: HTMLInputElement): Promise<void> {
  const key = field.value;
  field.value = "";
  if (!key.trim()) return;
  const tx = keyTexts(e);
  mem.messages.set(e.id, { key: tx.checking });
  ctx.redraw();
  try {
    await ctx.invoke("provider_key_save", { id: e.name, key });
    mem.messages.set(e.id, { key: tx.saved });
    await fetchKeyState(ctx, e);
  } catch (err) {
    const why = reason(err);
    const low = why.toLowerCase();
    if (low.includes("not an admin key")) mem.messages.set(e.id, { key: "srcAdminNotAdmin" });
    else if (low.includes("not accepted")) mem.messages.set(e.id, { key: tx.rejected });
    else if (low.includes("looks wrong")) mem.messages.set(e.id, { key: tx.wrong });
    else if (notAvailable(err)) mem.messages.set(e.id, { key: "notYetHere" });
    else mem.messages.set(e.id, { key: "readFailed", why });
  }
  ctx.redraw();
}

async function removeKey(ctx: PageContext, e: SourceEntry): Promise<void> {
  try {
    await ctx.invoke("provider_key_remove", { id: e.name });
    mem.messages.set(e.id, { key: keyTexts(e).removed });
    await fetchKeyState(ctx, e);
  } catch (err) {
    mem.messages.set(e.id, notAvailable(err) ? { key: "notYetHere" } : { key: "readFailed", why: reason(err) });
  }
  ctx.redraw();
}

async function switchSource(ctx: PageContext, name: string, on: boolean): Promise<void> {
  const s = ctx.store.settings;
  const providers = s.providers && typeof s.providers === "object" && !Array.isArray(s.providers) ? { ...(s.providers as Record<string, unknown>) } : {};
  providers[name] = on ? "auto" : "hide";
  s.providers = providers;
  if (name === "grok") s.grok = on;
  ctx.redraw();
  // The user's choice stays in memory even when the command fails; the save follows either way.
  await ctx.store.holding(async () => {
    const answer = await ctx.invoke("provider_visibility_set", { id: name, visibility: on ? "auto" : "hide" }).catch(() => null);
    if (answer && typeof answer === "object" && !Array.isArray(answer)) ctx.store.settings.providers = answer;
  });
  ctx.redraw();
}

async function deviceStart(ctx: PageContext): Promise<void> {
  if (!mem.github) return;
  mem.signedOutNote = false;
  mem.github.flow = { state: "starting", userCode: null, why: "" };
  ctx.redraw();
  try {
    const flow = asFlow(await ctx.invoke("github_device_start"));
    if (mem.github) mem.github.flow = flow;
  } catch (err) {
    if (mem.github) mem.github.flow = { state: "failed", userCode: null, why: reason(err).slice(0, 200) };
  }
  pollGitHub(ctx);
  ctx.redraw();
}

/** Handles a click inside the block or the welcome list; true when it was ours. */
export function sourcesClick(ctx: PageContext, target: Element): boolean {
  const btn = target.closest("button");
  if (!btn) {
    const summary = target.closest("[data-src-more] > summary");
    if (summary) {
      // The details element folds itself; keep the choice for the next drawing.
      const details = summary.parentElement as HTMLDetailsElement;
      mem.moreOpen = !details.open;
      return true;
    }
    return false;
  }
  const data = (k: string) => btn.getAttribute(k);
  const entry = (k: string) => sourceById(data(k) ?? "");
  if (btn.hasAttribute("data-src-how")) {
    const id = data("data-src-how")!;
    if (mem.guides.has(id)) mem.guides.delete(id);
    else mem.guides.add(id);
    ctx.redraw();
  } else if (btn.hasAttribute("data-key-save")) {
    const e = entry("data-key-save");
    const field = btn.parentElement?.querySelector<HTMLInputElement>("input[data-key-field]");
    if (e && field) void saveKey(ctx, e, field);
  } else if (btn.hasAttribute("data-key-remove")) {
    const e = entry("data-key-remove");
    if (e) void removeKey(ctx, e);
  } else if (btn.hasAttribute("data-terminal")) {
    const e = entry("data-terminal");
    if (e?.action.kind !== "terminalSignIn") return true;
    mem.terminalOpened.add(e.id);
    ctx.redraw();
    void quiet(ctx, e.action.command);
  } else if (btn.hasAttribute("data-open-app")) {
    const e = entry("data-open-app");
    if (!e) return true;
    mem.openFailed.delete(e.id);
    ctx.invoke("provider_open_app", { id: e.name }).catch(() => {
      mem.openFailed.add(e.id);
      ctx.redraw();
    });
  } else if (btn.hasAttribute("data-gh-start")) void deviceStart(ctx);
  else if (btn.hasAttribute("data-gh-cancel")) {
    if (mem.github) mem.github.flow = { state: "idle", userCode: null, why: "" };
    pollGitHub(ctx);
    ctx.redraw();
    void quiet(ctx, "github_device_cancel");
  } else if (btn.hasAttribute("data-gh-signout")) {
    ctx.invoke("github_sign_out").then(
      async () => {
        mem.signedOutNote = true;
        await fetchGitHub(ctx);
        ctx.redraw();
      },
      (err) => {
        if (mem.github) mem.github.flow = { state: "failed", userCode: null, why: reason(err).slice(0, 200) };
        ctx.redraw();
      },
    );
  } else if (btn.hasAttribute("data-link")) void quiet(ctx, "open_link", { what: data("data-link") });
  else return false;
  return true;
}

/** Handles a switch change inside the block; true when it was ours. */
export function sourcesChange(ctx: PageContext, target: Element): boolean {
  if (!(target instanceof HTMLInputElement) || !target.hasAttribute("data-src-switch")) return false;
  void switchSource(ctx, target.getAttribute("data-src-switch")!, target.checked);
  return true;
}

/** Enter in a key field saves it. */
export function sourcesKey(ctx: PageContext, e: KeyboardEvent): boolean {
  const field = e.target;
  if (e.key !== "Enter" || !(field instanceof HTMLInputElement) || !field.hasAttribute("data-key-field")) return false;
  const entry = sourceById(field.getAttribute("data-key-field")!);
  if (entry) void saveKey(ctx, entry, field);
  return true;
}
