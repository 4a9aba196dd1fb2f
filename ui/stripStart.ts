// The strip's start buttons: drawn from the start info the popover hands each item; a press asks
// the popover to start, a press on a failed or signed-out one asks it to show why.
import { esc } from "./escape";
import { isStartTarget, type StartInfo } from "./startNow";
import { t } from "./strings";

const MARKS: Record<string, string> = { busy: "⏳", ok: "✓", fail: "!", out: "!" };
const explains = (kind: unknown) => kind === "fail" || kind === "out";

export function stripStartHtml(start: unknown): string {
  const s = start && typeof start === "object" ? (start as Partial<StartInfo>) : null;
  if (!s || !isStartTarget(s.target)) return "";
  const base = String(s.full ?? s.label ?? "");
  const title = explains(s.kind) ? `${base} ${t("startNowShow")}` : base;
  const why = explains(s.kind) ? " data-why" : "";
  const mark = (s.kind && MARKS[s.kind]) ?? "▶";
  const cls = ["go", s.out === true ? "out" : "", s.kind && MARKS[s.kind] ? `st-${s.kind}` : ""].filter(Boolean).join(" ");
  return `<button type="button" class="${cls}" data-target="${esc(s.target)}"${why} title="${esc(title)}"${s.kind === "busy" ? " disabled" : ""}>${mark}</button>`;
}

/** A click inside the strip; true when it was on a start button. */
export function stripStartClick(target: Element, emit: (name: string, payload: unknown) => void): boolean {
  const btn = target.closest<HTMLButtonElement>("button.go[data-target]");
  if (!btn || btn.disabled) return false;
  emit(btn.hasAttribute("data-why") ? "start-why" : "start-now", btn.getAttribute("data-target"));
  return true;
}
