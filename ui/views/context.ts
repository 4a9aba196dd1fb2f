// What the settings, welcome, sources and accounts views need of the page that hosts them.
import type { LimitGroup } from "../quota/model";
import type { Invoke, SettingsStore } from "../settings/document";
import type { Snapshot } from "../types";

/** The bird world's switches, as the world host serves them. */
export interface WorldSwitches {
  stages(): string[];
  stage(): string | null;
  enabled(): boolean;
  setEnabled(on: boolean): Promise<void>;
  soundEnabled(): boolean;
  setSoundEnabled(on: boolean): void;
  setStage(id: string): boolean;
}

export interface PageContext {
  store: SettingsStore;
  world?: WorldSwitches;
  /** The bridge's invoke: resolves with the reply, rejects with the native text. */
  invoke: Invoke;
  emit(name: string, payload: unknown): void;
  snap(): Snapshot | null;
  /** Drops an extra account from the held snapshot, so that its cards go before the next one. */
  dropAccount(id: string): void;
  /** Every group of the last snapshot, hidden ones included. */
  groups(): LimitGroup[];
  /** Redraws the view now shown. */
  redraw(): void;
  /** The tray icon's visibility, applied from strip and hideTray. */
  applyTray(): void;
  /** Sets the page language from settings.lang, emits "lang" and tells error_report_lang. */
  applyLanguage(): void;
  setTheme(theme: string): void;
  /** The strip limit for this screen (4 on a small one). */
  stripLimit(): number;
  appVersion(): string | null;
  errorReportsAvailable(): boolean;
  quitAsked(): boolean;
}

/** Calls a command and drops its rejection: for commands whose failure the view does not show. */
export function quiet(ctx: PageContext, name: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return ctx.invoke(name, args).catch(() => null);
}
