// What a source card's state and visibility can be, read from the native records and the settings.
import type { SourceState, Visibility } from "../types";

/** Every state a source card can be in; anything else reads as error. */
export const SOURCE_STATES: readonly SourceState[] = [
  "not_detected", "detected_not_configured", "ok", "auth_needed", "format_changed", "managed_by_org", "error", "not_running",
];

export const isVisibility = (v: unknown): v is Visibility => v === "auto" || v === "show" || v === "hide";

/**
 * A source's visibility: the settings' providers entry under its name, else hide for Grok under
 * the legacy switch, else `fallback`.
 */
export function visibilityOf(name: string, s: { [key: string]: unknown; providers?: unknown; grok?: unknown }, fallback: Visibility = "auto"): Visibility {
  const v = s.providers && typeof s.providers === "object" ? (s.providers as Record<string, unknown>)[name] : undefined;
  if (isVisibility(v)) return v;
  if (name === "grok" && s.grok === false) return "hide";
  return fallback;
}
