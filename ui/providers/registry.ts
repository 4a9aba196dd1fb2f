// The page's table of the fourteen sources: how each is named, acted on and explained.
import { t, type TextKey } from "../strings";
import type { SourceState } from "../types";

export type SourceAction =
  | { kind: "none" }
  | { kind: "key"; stateCommand: string; rejected?: TextKey; admin?: boolean }
  | { kind: "openApp"; states: SourceState[] }
  | { kind: "terminalSignIn"; command: string; states: SourceState[] }
  | { kind: "deviceSignIn" };

export interface SourceEntry {
  id: string;
  name: string;
  label: () => string;
  action: SourceAction;
  links: string[];
  raw?: { field: "manus" | "antigravity" | "codex" | "claude" | "grok"; error: "manusError" | "antigravityError" | "codexError" | "claudeError" | "grokError" };
}

const key = (rejected?: TextKey): SourceAction => ({ kind: "key", stateCommand: "provider_key_state", ...(rejected ? { rejected, admin: true } : {}) });
const plain = (text: string) => () => text;

export const SOURCES: readonly SourceEntry[] = [
  { id: "m", name: "manus", label: plain("Manus"), action: { kind: "key", stateCommand: "manus_key_state", rejected: "manusKeyRejected" }, links: ["manus-keys"], raw: { field: "manus", error: "manusError" } },
  { id: "a", name: "antigravity", label: () => t("antigravity"), action: { kind: "openApp", states: ["not_running", "detected_not_configured"] }, links: ["antigravity-download"], raw: { field: "antigravity", error: "antigravityError" } },
  { id: "x", name: "codex", label: () => t("codex"), action: { kind: "none" }, links: ["codex-app", "codex-install"], raw: { field: "codex", error: "codexError" } },
  { id: "c", name: "claude", label: () => t("claude"), action: { kind: "terminalSignIn", command: "claude_login", states: ["auth_needed", "detected_not_configured"] }, links: ["claude-desktop", "claude-install"], raw: { field: "claude", error: "claudeError" } },
  { id: "g", name: "grok", label: plain("Grok"), action: { kind: "none" }, links: ["grok-install"], raw: { field: "grok", error: "grokError" } },
  { id: "openrouter", name: "openrouter", label: plain("OpenRouter"), action: key(), links: ["openrouter-keys"] },
  { id: "deepseek", name: "deepseek", label: plain("DeepSeek"), action: key(), links: ["deepseek-keys"] },
  { id: "kimi", name: "kimi", label: plain("Kimi"), action: key(), links: ["kimi-keys", "kimi-keys-cn"] },
  { id: "minimax", name: "minimax", label: plain("MiniMax"), action: key(), links: ["minimax-keys", "minimax-keys-cn"] },
  { id: "openai", name: "openai", label: plain("OpenAI API"), action: key("srcAdminRejected"), links: ["openai-admin-keys"] },
  { id: "anthropic", name: "anthropic", label: plain("Anthropic API"), action: key("srcAdminRejected"), links: ["anthropic-admin-keys"] },
  { id: "copilot", name: "copilot", label: plain("GitHub Copilot"), action: { kind: "deviceSignIn" }, links: ["gh-install", "copilot-usage"] },
  { id: "kiro", name: "kiro", label: plain("Kiro"), action: { kind: "none" }, links: ["kiro-install"] },
  { id: "jetbrains", name: "jetbrains", label: plain("JetBrains AI"), action: { kind: "none" }, links: ["jetbrains-ai"] },
];

export function sourceById(idOrName: string): SourceEntry | undefined {
  return SOURCES.find((s) => s.id === idOrName || s.name === idOrName);
}

export function needsSetUp(entry: SourceEntry): boolean {
  return entry.action.kind === "key";
}

// The state of a first-five source that has no card yet, from its raw error text.
export function stateFromError(error: string | null | undefined, raw: unknown, keyStored = false): SourceState {
  if (typeof error === "string" && error !== "") {
    const e = error.toLowerCase();
    const has = (...phrases: string[]) => phrases.some((p) => e.includes(p));
    if (has("not installed")) return "not_detected";
    if (has("not running")) return "not_running";
    if (has("not signed in", "authentication required", "not logged in", "log in required", "login required", "key not accepted", "needs scope")) return "auth_needed";
    if (has("managed by", "no personal")) return "managed_by_org";
    if (has("format changed", "unexpected answer", "no limits")) return "format_changed";
    return "error";
  }
  if (raw && typeof raw === "object") return "ok";
  return keyStored ? "detected_not_configured" : "not_detected";
}
