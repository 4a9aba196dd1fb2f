// A snapshot as the native side sends it, made from the shared answer fixtures: the first five
// sources carry their raw answers, and every card carries the reading the engine makes of its
// answer (native-readings.json holds the engine tests' expected readings of the same files).
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Raw, Reading, Snapshot, SourceCard, SourceKind } from "../types";

const here = dirname(fileURLToPath(import.meta.url));
const answers = join(here, "..", "..", "tests", "fixtures", "answers");

export const FIXTURE_NOW = 1773482400000; // 2026-03-14T10:00:00Z, when the answers were taken

export function answer(file: string): Raw {
  return JSON.parse(readFileSync(join(answers, file), "utf8")) as Raw;
}

export const nativeReadings = JSON.parse(readFileSync(join(here, "native-readings.json"), "utf8")) as Record<
  string,
  { source: string; reading: Reading }
>;

const ROWS: Array<[string, string, SourceKind, string | null]> = [
  ["m", "manus", "user_key", "manus.json"],
  ["a", "antigravity", "local_process", "antigravity.json"],
  ["x", "codex", "local_cli", "codex-limits.json"],
  ["c", "claude", "local_cli", "claude.json"],
  ["g", "grok", "local_cli", "grok.json"],
  ["openrouter", "openrouter", "user_key", null],
  ["deepseek", "deepseek", "user_key", null],
  ["kimi", "kimi", "user_key", null],
  ["minimax", "minimax", "user_key", null],
  ["openai", "openai", "user_key", null],
  ["anthropic", "anthropic", "user_key", null],
  ["copilot", "copilot", "oauth_device", "copilot-both.json"],
  ["kiro", "kiro", "local_file", "kiro-depleted.json"],
  ["jetbrains", "jetbrains", "local_file", "jetbrains.json"],
];

export function card(id: string, name: string, kind: SourceKind, reading: Reading | null): SourceCard {
  return {
    id,
    name,
    kind,
    state: reading ? "ok" : "not_detected",
    visibility: "auto",
    detected: reading !== null,
    reading,
    ageS: reading ? 30 : null,
    error: null,
  };
}

export function fixtureSnapshot(): Snapshot {
  return {
    at: FIXTURE_NOW,
    antigravity: answer("antigravity.json"),
    antigravityError: null,
    antigravityAge: null,
    codex: answer("codex-limits.json"),
    codexError: null,
    codexAge: null,
    claude: answer("claude.json"),
    claudeError: null,
    manus: answer("manus.json"),
    manusError: null,
    grok: answer("grok.json"),
    grokError: null,
    demo: false,
    providers: ROWS.map(([id, name, kind, file]) => card(id, name, kind, file ? structuredClone(nativeReadings[file]!.reading) : null)),
  };
}
