// The update line's state, one for the main view and the About block: what the last check or
// install said, whether a newer version waits, and whether an install runs or failed.
import { APP_NAME, t } from "./strings";
import type { Invoke } from "./settings/document";
// Some of its texts live in the settings views' tables.

type Phase = "none" | "checking" | "newer" | "current" | "noBuild" | "checkFailed" | "unavailable" | "installing" | "installFailed";

const mem = {
  phase: "none" as Phase,
  // The version a text names: the newer one, or the current one after "up to date".
  version: "",
  announced: "",
  // The newer release's own notes, and why the last install was refused.
  notes: "",
  refusal: "",
};

export function resetUpdateMemory(): void {
  mem.phase = "none";
  mem.version = "";
  mem.announced = "";
  mem.notes = "";
  mem.refusal = "";
}

const unavailable = (e: unknown) => / is not available yet$/.test(e instanceof Error ? e.message : String(e ?? ""));

/** The line's text in the current language; empty before any check. */
export function updateText(): string {
  switch (mem.phase) {
    case "checking": return t("checking");
    case "newer": return t("updateReady", { v: mem.version });
    case "current": return t("upToDate", { v: mem.version });
    case "noBuild": return t("updateNoBuild");
    case "checkFailed": return t("updateFailed");
    case "unavailable": return t("notYetHere");
    case "installing": return t("updating");
    case "installFailed": return t("updateInstallFailed");
    default: return "";
  }
}

/** A newer version is known and can be installed. */
export function updateNewer(): boolean {
  return mem.phase === "newer";
}

/** The newer release's notes, as plain text; empty when it has none. */
export function updateNotes(): string {
  return mem.phase === "newer" ? mem.notes : "";
}

/** The native text of the last refused install (the package manager's copy, a bad signature...). */
export function updateRefusal(): string {
  return mem.phase === "installFailed" ? mem.refusal : "";
}

/** The main view shows the line while a newer version is known, an install runs or it failed. */
export function updateLineShown(): boolean {
  return mem.phase === "newer" || mem.phase === "installing" || mem.phase === "installFailed";
}

interface Answer {
  newer?: unknown;
  latest?: unknown;
  current?: unknown;
  noBuild?: unknown;
  notes?: unknown;
}

/** The check at start-up and every 6 hours: a new version is announced once per page life. */
export async function autoCheck(invoke: Invoke, redraw: () => void): Promise<void> {
  const answer = (await invoke("check_update").catch(() => null)) as Answer | null;
  if (!answer || answer.newer !== true || typeof answer.latest !== "string" || answer.latest === mem.announced) return;
  if (mem.phase === "installing") return;
  mem.announced = answer.latest;
  mem.version = answer.latest;
  mem.notes = typeof answer.notes === "string" ? answer.notes : "";
  mem.phase = "newer";
  void invoke("notify", { title: APP_NAME, body: t("updateAuto", { v: answer.latest }) }).catch(() => null);
  redraw();
}

/** The About block's check: every outcome is told, a failure included. */
export async function manualCheck(invoke: Invoke, currentVersion: string | null, redraw: () => void): Promise<void> {
  mem.phase = "checking";
  redraw();
  try {
    const r = ((await invoke("check_update")) ?? {}) as Answer;
    if (r.newer === true && typeof r.latest === "string") {
      mem.phase = "newer";
      mem.version = r.latest;
      mem.notes = typeof r.notes === "string" ? r.notes : "";
    } else if (r.noBuild === true) mem.phase = "noBuild";
    else {
      mem.phase = "current";
      mem.version = String(typeof r.current === "string" ? r.current : currentVersion ?? "");
    }
  } catch (e) {
    mem.phase = unavailable(e) ? "unavailable" : "checkFailed";
  }
  redraw();
}

/** Update now: the line says so while the install runs, and tells a rejection. */
export async function installUpdate(invoke: Invoke, redraw: () => void): Promise<void> {
  if (mem.phase === "installing") return;
  mem.phase = "installing";
  redraw();
  // On success the app restarts into the new version and the page goes with it.
  try {
    await invoke("install_update");
  } catch (e) {
    mem.refusal = e instanceof Error ? e.message : String(e ?? "");
    mem.phase = "installFailed";
    redraw();
  }
}
