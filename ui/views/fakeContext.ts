// A page context for the views' tests: commands answer from a table (a function or a value; an
// Error rejects), and every call is recorded.
import { SettingsStore, parseSettings } from "../settings/document";
import type { LimitGroup } from "../quota/model";
import type { Snapshot } from "../types";
import type { PageContext } from "./context";

export type Answer = unknown | Error | ((args: Record<string, unknown>) => unknown);

export function fakeContext(answers: Record<string, Answer> = {}, stored = "{}") {
  const calls: Array<{ name: string; args: Record<string, unknown> }> = [];
  const state = { snap: null as Snapshot | null, groups: [] as LimitGroup[], redraws: 0, traySent: 0, dropped: [] as string[] };
  const invoke = async (name: string, args: Record<string, unknown> = {}) => {
    calls.push({ name, args });
    if (name === "settings_write") return null;
    if (!(name in answers)) throw new Error(`${name} is not available yet`);
    const a = answers[name];
    const v = typeof a === "function" ? (a as (x: Record<string, unknown>) => unknown)(args) : a;
    if (v instanceof Error) throw v;
    return v;
  };
  const store = new SettingsStore(invoke, () => state.traySent++, parseSettings(stored));
  const ctx: PageContext = {
    store,
    invoke,
    emit: () => {},
    snap: () => state.snap,
    dropAccount: (id) => state.dropped.push(id),
    groups: () => state.groups,
    redraw: () => state.redraws++,
    applyTray: () => {},
    applyLanguage: () => {},
    setTheme: (v) => void store.set("theme", v),
    stripLimit: () => 5,
    appVersion: () => "1.0.0",
    errorReportsAvailable: () => true,
    quitAsked: () => false,
  };
  const written = () => calls.filter((c) => c.name === "settings_write").map((c) => JSON.parse(String(c.args.text)));
  return { ctx, calls, state, written };
}
