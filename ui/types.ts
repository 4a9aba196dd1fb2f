// The payloads of the native side, as the pages read them. They mirror the records the engine
// writes in its "snapshot" event and the items the shell takes in set_tray_items.

export type SourceKind = "local_process" | "local_cli" | "local_file" | "user_key" | "oauth_device";
export type SourceState =
  | "not_detected"
  | "detected_not_configured"
  | "ok"
  | "auth_needed"
  | "format_changed"
  | "managed_by_org"
  | "error"
  | "not_running";
export type Visibility = "auto" | "show" | "hide";
export type WindowKind = "s" | "d" | "w" | "mo";

export interface UsageWindow {
  id: string;
  kind: WindowKind;
  leftPct: number;
  resetsAt: number | null;
  group: string | null;
  groupId: string;
  mins: number | null;
}

export interface Balance {
  id: string;
  amount: number;
  unit: "credits" | "resets" | "money";
  currency?: string;
}

export interface Spend {
  id: string;
  amount: number;
  currency: string;
  period: WindowKind | null;
}

export interface UsedAmount {
  id: string;
  amount: number;
  unit: "ai_credits" | "premium_requests" | "credits";
  period?: WindowKind | null;
}

export interface Reading {
  plan?: string | null;
  windows: UsageWindow[];
  balances: Balance[];
  spend: Spend[];
  used?: UsedAmount[];
  renewsAt?: number | null;
  detail: string[];
}

export interface SourceCard {
  id: string;
  name: string;
  kind: SourceKind;
  state: SourceState;
  visibility: Visibility;
  detected: boolean;
  reading: Reading | null;
  ageS: number | null;
  error: string | null;
}

export interface AccountReading {
  id: string;
  tool: "claude" | "codex";
  email?: string | null;
  plan?: string | null;
  data?: unknown;
  error?: string | null;
  ageS?: number | null;
}

// The raw answers are read defensively: they come from tools that change their output.
export type Raw = Record<string, unknown>;

export interface Snapshot {
  at: number;
  antigravity?: Raw | null;
  antigravityError?: string | null;
  antigravityAge?: number | null;
  codex?: Raw | null;
  codexError?: string | null;
  codexAge?: number | null;
  claude?: Raw | null;
  claudeError?: string | null;
  manus?: Raw | null;
  manusError?: string | null;
  grok?: Raw | null;
  grokError?: string | null;
  demo?: boolean;
  providers?: SourceCard[];
  accounts?: AccountReading[];
  accountDefault?: unknown;
}

export interface Gauge {
  letter: string;
  level: number;
  pace: number | null;
  mark: number | null;
  text: string | null;
  reset?: string | null;
}

export interface TrayItem {
  title: string;
  level: number | null;
  pace: number | null;
  tip: string | null;
  lead?: string | null;
  used?: boolean;
  grey?: boolean;
  gauges?: Gauge[];
  name?: string | null;
  tail?: string | null;
  id?: string | null;
  start?: unknown;
  // The page's own wording step reads these; the shell ignores them.
  left?: number;
  key?: string;
}

export interface HistoryPoint {
  at: number;
  id: string;
  left: number;
}
