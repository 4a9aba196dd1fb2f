// How tools and accounts are named on cards, tray tips, the strip and the accounts view: one
// function each, so the places cannot drift apart.
import { SOURCES } from "./providers/registry";
import { t } from "./strings";

export interface LabelSettings {
  [key: string]: unknown;
  codexName?: unknown;
  accountNicks?: unknown;
}

const SHORT_MAX = 14;

/** A text cut to 14 characters: 13 and an ellipsis. */
export function shortLabel(label: string): string {
  return label.length > SHORT_MAX ? `${label.slice(0, SHORT_MAX - 1)}…` : label;
}

/** The display name of a source by its card key: the CLI tools by their own names, others by label. */
export function toolName(key: string, s: LabelSettings): string {
  switch (key) {
    case "a": return t("antigravity");
    case "x": return s.codexName === "codex" ? "Codex" : "ChatGPT";
    case "c": return t("claude");
    case "g": return "Grok";
  }
  return SOURCES.find((e) => e.id === key)?.label() ?? key;
}

/** The card key of an account tool. */
export function toolKeyOf(tool: "claude" | "codex"): "c" | "x" {
  return tool === "claude" ? "c" : "x";
}

/** The account's number: after the "-" in its id, 2 when there is none; 1 for the default account. */
export function accountNumber(id: string): number {
  if (id === "claude" || id === "codex") return 1;
  const n = Number(id.slice(id.lastIndexOf("-") + 1));
  return id.includes("-") && Number.isInteger(n) ? n : 2;
}

/** A long local part is cut to 13 characters and an ellipsis; the domain becomes "@…". */
export function shortEmail(email: string): string {
  const at = email.indexOf("@");
  if (at < 0) return shortLabel(email);
  return `${shortLabel(email.slice(0, at))}@…`;
}

/** An account's label: nickname, else shortened e-mail, else "Account n". The default account's id is its tool. */
export function accountLabel(s: LabelSettings, id: string, email: string | null | undefined): string {
  const nicks = s.accountNicks && typeof s.accountNicks === "object" && !Array.isArray(s.accountNicks) ? (s.accountNicks as Record<string, unknown>) : {};
  const nick = Object.hasOwn(nicks, id) ? nicks[id] : undefined;
  if (typeof nick === "string" && nick.trim()) return nick.trim();
  if (typeof email === "string" && email) return shortEmail(email);
  return t("acctNumber", { n: accountNumber(id) });
}

// The phrases the tools use for a signed-out account; the native account reader uses the same.
const SIGNED_OUT = /authentication required|not logged in|log ?in required|not signed in/i;

export function saysSignedOut(text: unknown): boolean {
  return typeof text === "string" && SIGNED_OUT.test(text);
}
