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
  /** open_link ids, each with the text of its button. */
  links: Array<[string, string]>;
  raw?: { field: "manus" | "antigravity" | "codex" | "claude" | "grok"; error: "manusError" | "antigravityError" | "codexError" | "claudeError" | "grokError" };
  /** The set-up guide: why it is read this way, the numbered steps, a note and a warning. */
  why: string;
  steps: string[];
  note?: string;
  warn?: string;
  /** The key field's placeholder, for key sources. */
  placeholder?: string;
  /** Texts of the managed_by_org state: the status after the name, and the card's note. */
  org?: { status: string; note: string };
}

const key = (rejected?: TextKey): SourceAction => ({ kind: "key", stateCommand: "provider_key_state", ...(rejected ? { rejected, admin: true } : {}) });
const plain = (text: string) => () => text;

const KEY_STEPS = ["srcKeyStepCreate", "srcKeyStepSave"];
const ADMIN_STEPS = ["srcAdminStepCreate", "srcAdminStepSave"];

export const SOURCES: readonly SourceEntry[] = [
  {
    id: "m", name: "manus", label: plain("Manus"), action: { kind: "key", stateCommand: "manus_key_state", rejected: "manusKeyRejected" },
    links: [["manus-keys", "manusOpenKeys"]], raw: { field: "manus", error: "manusError" },
    why: "manusWhy", steps: ["manusStep1", "manusStep2", "manusStep3"], warn: "manusKeyNote", placeholder: "manusKeyPlaceholder",
  },
  {
    id: "a", name: "antigravity", label: () => t("antigravity"), action: { kind: "openApp", states: ["not_running", "detected_not_configured"] },
    links: [["antigravity-download", "srcAgDownload"]], raw: { field: "antigravity", error: "antigravityError" },
    why: "srcAgWhy", steps: ["srcAgStep1", "srcAgStep2", "srcAgStep3"], note: "srcAgAgy",
  },
  {
    id: "x", name: "codex", label: () => t("codex"), action: { kind: "none" },
    links: [["codex-app", "srcCxApp"], ["codex-install", "srcCxDocs"]], raw: { field: "codex", error: "codexError" },
    why: "srcCxWhy", steps: ["srcCxStep1", "srcCxStep2", "srcStepDone"],
  },
  {
    id: "c", name: "claude", label: () => t("claude"), action: { kind: "terminalSignIn", command: "claude_login", states: ["auth_needed", "detected_not_configured"] },
    links: [["claude-desktop", "srcClApp"], ["claude-install", "srcClDocs"]], raw: { field: "claude", error: "claudeError" },
    why: "srcClWhy", steps: ["srcClStep1", "srcClStep2", "srcStepDone"],
  },
  {
    id: "g", name: "grok", label: plain("Grok"), action: { kind: "none" },
    links: [["grok-install", "srcGkDocs"]], raw: { field: "grok", error: "grokError" },
    why: "grokHow", steps: ["srcGkStep1", "srcGkStep2", "srcStepDone"],
  },
  { id: "openrouter", name: "openrouter", label: plain("OpenRouter"), action: key(), links: [["openrouter-keys", "srcOrKeys"]], why: "srcOrWhy", steps: ["srcOrStep1", ...KEY_STEPS], warn: "srcKeyWarn" },
  { id: "deepseek", name: "deepseek", label: plain("DeepSeek"), action: key(), links: [["deepseek-keys", "srcDsKeys"]], why: "srcDsWhy", steps: ["srcDsStep1", ...KEY_STEPS], warn: "srcKeyWarn" },
  {
    id: "kimi", name: "kimi", label: plain("Kimi"), action: key(), links: [["kimi-keys", "srcKmKeys"], ["kimi-keys-cn", "srcKmKeysCn"]],
    why: "srcKmWhy", steps: ["srcKeyStepRegion", ...KEY_STEPS], warn: "srcKeyWarn",
  },
  {
    id: "minimax", name: "minimax", label: plain("MiniMax"), action: key(), links: [["minimax-keys", "srcMmKeys"], ["minimax-keys-cn", "srcMmKeysCn"]],
    why: "srcMmWhy", steps: ["srcKeyStepRegion", ...KEY_STEPS], warn: "srcKeyWarn",
  },
  {
    id: "openai", name: "openai", label: plain("OpenAI API"), action: key("srcAdminRejected"), links: [["openai-admin-keys", "srcOaKeys"]],
    why: "srcOaWhy", steps: ["srcOaStep1", ...ADMIN_STEPS], warn: "srcAdminWarn", placeholder: "srcAdminPlaceholder",
  },
  {
    id: "anthropic", name: "anthropic", label: plain("Anthropic API"), action: key("srcAdminRejected"), links: [["anthropic-admin-keys", "srcAnKeys"]],
    why: "srcAnWhy", steps: ["srcAnStep1", ...ADMIN_STEPS], note: "srcAnNote", warn: "srcAdminWarn", placeholder: "srcAdminPlaceholder",
  },
  {
    id: "copilot", name: "copilot", label: plain("GitHub Copilot"), action: { kind: "deviceSignIn" }, links: [["gh-install", "srcCpInstall"], ["copilot-usage", "srcCpUsage"]],
    why: "srcCpWhy", steps: ["srcCpStep1", "srcCpStep2", "srcStepDone"], note: "srcCpNote", org: { status: "srcCpOrgStatus", note: "srcCpOrgNote" },
  },
  {
    id: "kiro", name: "kiro", label: plain("Kiro"), action: { kind: "none" }, links: [["kiro-install", "srcKrDocs"]],
    why: "srcKrWhy", steps: ["srcKrStep1", "srcKrStep2", "srcStepDone"], note: "srcKrNote", org: { status: "srcOrg", note: "srcKrOrgNote" },
  },
  { id: "jetbrains", name: "jetbrains", label: plain("JetBrains AI"), action: { kind: "none" }, links: [["jetbrains-ai", "srcJbDocs"]], why: "srcJbWhy", steps: ["srcJbStep1", "srcStepDone"], note: "srcJbNote" },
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
