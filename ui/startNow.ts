// Start-now buttons: which targets have one, what a press does, the messages it leaves and how
// long they last, and the consent view for Antigravity.
import { esc } from "./escape";
import { t } from "./strings";
import { whyText, type StartResult } from "./startWhy";

export const SHOW_MS = 30_000;
export const FAIL_SHOW_MS = 300_000;
const GONE_REDRAW_MS = 50;

export const FIXED_TARGETS = ["claudeCode", "codex", "antigravityGemini", "antigravityClaude"] as const;
const ACCOUNT_TARGET = /^(claudeCode@claude|codex@codex)-[2-9]$/;

export function isStartTarget(x: unknown): x is string {
  return typeof x === "string" && ((FIXED_TARGETS as readonly string[]).includes(x) || ACCOUNT_TARGET.test(x));
}

export const isAntigravity = (target: string) => target === "antigravityGemini" || target === "antigravityClaude";

export type Readiness = "ready" | "no" | "signedOut";
export interface StartNowState {
  claudeCode: Readiness;
  codex: Readiness;
  antigravity: Readiness;
  agyConsent: boolean;
  accounts: Record<string, Readiness>;
}

const word = (x: unknown): Readiness => (x === "ready" || x === "signedOut" ? x : "no");

export function toStartNowState(reply: unknown): StartNowState | null {
  if (!reply || typeof reply !== "object") return null;
  const r = reply as Record<string, unknown>;
  const accounts: Record<string, Readiness> = {};
  if (r.accounts && typeof r.accounts === "object") for (const [id, w] of Object.entries(r.accounts as object)) accounts[id] = word(w);
  return { claudeCode: word(r.claudeCode), codex: word(r.codex), antigravity: word(r.antigravity), agyConsent: r.agyConsent === true, accounts };
}

export function readiness(s: StartNowState | null, target: string): Readiness {
  if (!s) return "no";
  if (isAntigravity(target)) return s.antigravity;
  const at = target.indexOf("@");
  if (at >= 0) return s.accounts[target.slice(at + 1)] ?? "no";
  return target === "claudeCode" ? s.claudeCode : target === "codex" ? s.codex : "no";
}

export type MessageKind = "busy" | "ok" | "fail" | "out";
export interface StartMessage {
  kind: MessageKind;
  short: string;
  full: string;
  reason: string;
  until: number;
}

export interface StartInfo {
  target: string;
  label: string;
  out: boolean;
  kind?: MessageKind;
  short?: string;
  full?: string;
  reason?: string;
}

export interface StartNowDeps {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  now(): number;
  later(fn: () => void, ms: number): void;
  redraw(): void;
  /** agyConsent of the settings document. */
  consented(): boolean;
  /** Opens the consent view for the target; `fromStrip` also brings the panel up. */
  askConsent(target: string, name: string, fromStrip: boolean): void;
}

export class StartNow {
  state: StartNowState | null = null;
  private messages = new Map<string, StartMessage>();

  constructor(private deps: StartNowDeps) {}

  /** The held message of a target while it shows. */
  message(target: string): StartMessage | null {
    const m = this.messages.get(target);
    if (!m) return null;
    if (m.kind !== "busy" && (m.until <= this.deps.now() || (m.kind !== "out" && readiness(this.state, target) === "signedOut"))) {
      this.messages.delete(target);
      return null;
    }
    return m;
  }

  private show(target: string, kind: MessageKind, short: string, full: string, reason: string): void {
    const ms = kind === "ok" || kind === "busy" ? SHOW_MS : FAIL_SHOW_MS;
    this.messages.set(target, { kind, short, full, reason, until: this.deps.now() + ms });
    this.deps.redraw();
    if (kind !== "busy") {
      this.deps.later(() => {
        if (!this.message(target)) this.deps.redraw();
      }, ms + GONE_REDRAW_MS);
    }
  }

  private out(target: string, name: string): void {
    const full = t("startNowOutFull", { name });
    this.show(target, "out", t("startNowOut"), full, full);
  }

  private clear(target: string): void {
    this.messages.delete(target);
    this.deps.redraw();
  }

  /** A new start_now_state reply: drops what it makes stale, redraws only on a change. */
  setState(reply: unknown): void {
    const next = toStartNowState(reply);
    const before = this.state;
    if (JSON.stringify(next) === JSON.stringify(before)) return;
    this.state = next;
    for (const [target, m] of [...this.messages]) {
      if (m.kind === "busy") continue;
      const changed = readiness(before, target) !== readiness(next, target) || (isAntigravity(target) && before?.agyConsent !== next?.agyConsent);
      if (changed) this.messages.delete(target);
    }
    this.deps.redraw();
  }

  async refresh(): Promise<void> {
    const reply = await this.deps.invoke("start_now_state").catch(() => undefined);
    if (reply !== undefined) this.setState(reply);
  }

  /** Marks consent in the held state after the user agreed. */
  consentGiven(): void {
    if (this.state) this.state = { ...this.state, agyConsent: true };
  }

  /** The info a button or a strip item needs; null while the target has no button. */
  info(target: string, name: string): StartInfo | null {
    const w = readiness(this.state, target);
    if (w === "no") return null;
    const out = w === "signedOut";
    const info: StartInfo = { target, label: out ? t("startNowOutFull", { name }) : t("startNow", { name }), out };
    const m = this.message(target);
    if (m) Object.assign(info, { kind: m.kind, short: m.short, full: m.full, reason: m.reason });
    return info;
  }

  async start(target: string, name: string, fromStrip = false): Promise<void> {
    if (this.message(target)?.kind === "busy") return;
    if (readiness(this.state, target) === "signedOut") return this.out(target, name);
    if (isAntigravity(target) && !this.deps.consented()) return this.deps.askConsent(target, name, fromStrip);
    this.show(target, "busy", t("startNowBusy"), `${name}: ${t("startNowBusy")}`, "");
    let r: StartResult;
    try {
      const answer = await this.deps.invoke("start_now", { target });
      r = answer && typeof answer === "object" ? (answer as StartResult) : {};
    } catch {
      this.show(target, "fail", t("startNowFail"), `${name}: ${t("startNowFail")}`, "");
      return;
    }
    const ran = ["ok", "exit", "timeout", "notReady", "noStart"].includes(String(r.outcome));
    const why = ran ? whyText(r, name) : "";
    const full = (key: string) => `${name}: ${t(key)}${why ? ` (${why})` : ""}`;
    if (r.outcome === "ok") this.show(target, "ok", t("startNowOk"), full("startNowOk"), why);
    else if (r.outcome === "signedOut") this.out(target, name);
    else if (r.outcome === "needsConsent") {
      this.clear(target);
      this.deps.askConsent(target, name, fromStrip);
    } else if (r.outcome === "busy") this.clear(target);
    else this.show(target, "fail", t("startNowFail"), full("startNowFail"), why);
    await this.refresh();
  }
}

const MARKS: Record<string, string> = { busy: "⏳", ok: "✓", fail: "!", out: "!" };

/** The start button and its short status; the reason line goes below the group. */
export function startButtonHtml(info: StartInfo): string {
  const mark = (info.kind && MARKS[info.kind]) ?? "▶";
  const busy = info.kind === "busy";
  const status = info.short ? `<span class="start-status" data-status-of="${esc(info.target)}">${esc(info.short)}</span>` : "";
  return (
    `<span class="start-now"><button type="button" class="start-btn${info.kind ? ` ${info.kind}` : ""}" data-start-now="${esc(info.target)}"` +
    ` title="${esc(info.full ?? info.label)}" aria-label="${esc(info.full ?? info.label)}"${busy ? " disabled" : ""}>${mark}</button>${status}</span>`
  );
}

/**
 * The reason line of a message: the reason of an ok, fail or out message, and, hidden until
 * `placeStartStatus` finds that it does not fit beside its button, the short status.
 */
export function startReasonHtml(info: StartInfo | null): string {
  if (!info?.kind || !info.short) return "";
  const reason = info.kind !== "busy" && info.reason ? `<span class="start-why">${esc(info.reason)}</span>` : "";
  return (
    `<div class="start-reason" data-start-reason="${esc(info.target)}"${reason ? "" : " hidden"}>` +
    `<span class="start-short" hidden>${esc(info.short)}${reason ? esc(t("tipJoin")) : ""}</span>${reason}</div>`
  );
}

/**
 * Shows each short status beside its button while the button's row has room for it; otherwise the
 * status hides and the reason line below the group shows it. Runs after every drawing and refit.
 */
export function placeStartStatus(root: ParentNode): void {
  const moved = new Map<string, boolean>();
  for (const status of root.querySelectorAll<HTMLElement>(".start-status[data-status-of]")) {
    status.hidden = false;
    // The status gives way first when its row is short: what it cannot show, it clips.
    const fits = status.scrollWidth <= status.clientWidth + 0.5;
    status.hidden = !fits;
    const target = status.dataset.statusOf!;
    moved.set(target, (moved.get(target) ?? false) || !fits);
  }
  for (const line of root.querySelectorAll<HTMLElement>(".start-reason[data-start-reason]")) {
    const short = line.querySelector<HTMLElement>(".start-short");
    if (!short) continue;
    const move = moved.get(line.dataset.startReason!) === true;
    short.hidden = !move;
    line.hidden = !move && !line.querySelector(".start-why");
  }
}

/** The consent view for Antigravity starts. */
export function consentViewHtml(): string {
  return (
    `<div id="scroll" class="consent"><h2 class="view-title">${esc(t("startNowConsent"))}</h2>` +
    `<p>${esc(t("asAgyDesc"))}</p><p>${esc(t("asAgyTerms"))}</p>` +
    `<button type="button" data-consent-accept>${esc(t("asConsentAccept"))}</button>` +
    `<button type="button" class="link" data-link="antigravity-terms">${esc(t("asConsentTerms"))}</button>` +
    `<button type="button" data-back>${esc(t("back"))}</button></div>`
  );
}
