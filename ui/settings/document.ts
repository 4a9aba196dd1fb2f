// settings.json as the popover page holds it: one object laid over the defaults, changed in memory
// and written whole. Keys this page does not know stay in the object, so they survive every save.
import { isLanguage } from "../strings";

export type Settings = Record<string, unknown> & {
  hidden: unknown[];
  bar: unknown[];
  lang: string;
  welcomed: boolean;
  alerts: unknown[];
  strip: boolean;
  hideTray: boolean;
  ntfyTopic: string;
};

type Kind = "ids" | "bool" | "text" | "number" | "object" | "levels";

interface KeyRow {
  kind: Kind;
  // undefined: the key is absent until something sets it.
  fallback: unknown;
  // Allowed texts, when the key is an enumeration; anything else reads as the fallback.
  oneOf?: readonly string[];
}

// Every key of the document, with how it reads when stored with a wrong type or left out.
export const KEYS: Readonly<Record<string, KeyRow>> = {
  hidden: { kind: "ids", fallback: [] },
  bar: { kind: "ids", fallback: [] },
  lang: { kind: "text", fallback: "auto" },
  welcomed: { kind: "bool", fallback: false },
  alerts: { kind: "levels", fallback: [90, 95] },
  strip: { kind: "bool", fallback: false },
  hideTray: { kind: "bool", fallback: false },
  ntfyTopic: { kind: "text", fallback: "" },
  stripBar: { kind: "ids", fallback: undefined },
  stripKnown: { kind: "ids", fallback: undefined },
  stripOrder: { kind: "ids", fallback: undefined },
  stripVertical: { kind: "bool", fallback: false },
  stripWeekReset: { kind: "bool", fallback: true },
  cardOrder: { kind: "ids", fallback: undefined },
  theme: { kind: "text", fallback: "auto", oneOf: ["auto", "light", "dark"] },
  world: { kind: "text", fallback: "classic", oneOf: ["classic"] },
  onTop: { kind: "bool", fallback: true },
  dock: { kind: "bool", fallback: true },
  panelWidth: { kind: "number", fallback: 380 },
  codexName: { kind: "text", fallback: "chatgpt", oneOf: ["chatgpt", "codex"] },
  used: { kind: "ids", fallback: [] },
  resetAs: { kind: "text", fallback: "clock", oneOf: ["clock", "left"] },
  resetRemind: { kind: "bool", fallback: true },
  resetSeen: { kind: "object", fallback: undefined },
  claudeOutTold: { kind: "bool", fallback: undefined },
  acctOff: { kind: "ids", fallback: undefined },
  accountNicks: { kind: "object", fallback: undefined },
  autoStart: { kind: "object", fallback: undefined },
  providers: { kind: "object", fallback: undefined },
  grok: { kind: "bool", fallback: undefined },
  errorReports: { kind: "bool", fallback: true },
  menu: { kind: "text", fallback: undefined },
};

// The keys that lead every written document, in this order.
export const DEFAULT_KEYS = ["hidden", "bar", "lang", "welcomed", "alerts", "strip", "hideTray", "ntfyTopic"] as const;

export const ALERT_LEVELS = [75, 90, 95] as const;

export function defaults(): Settings {
  const s: Record<string, unknown> = {};
  for (const k of DEFAULT_KEYS) s[k] = structuredClone(KEYS[k]!.fallback);
  return s as Settings;
}

const isObject = (x: unknown): x is Record<string, unknown> => !!x && typeof x === "object" && !Array.isArray(x);

function fits(row: KeyRow, v: unknown): boolean {
  switch (row.kind) {
    case "ids": return Array.isArray(v);
    case "levels": return Array.isArray(v);
    case "bool": return typeof v === "boolean";
    case "text": return typeof v === "string" && (!row.oneOf || row.oneOf.includes(v));
    case "number": return typeof v === "number" && Number.isFinite(v);
    case "object": return isObject(v);
  }
}

/** A key's value as the page uses it: the stored value when it has the key's type, else the fallback. */
export function get<T = unknown>(s: Record<string, unknown>, key: string): T {
  const row = KEYS[key];
  const v = s[key];
  if (!row) return v as T;
  if (key === "lang") return (v === "auto" || isLanguage(v) ? v : "auto") as T;
  return (fits(row, v) ? v : structuredClone(row.fallback)) as T;
}

/** The list held under a key, with only its text entries. */
export function ids(s: Record<string, unknown>, key: string): string[] {
  const v = s[key];
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
}

export interface Loaded {
  settings: Settings;
  // A migration changed something that has to reach the file now.
  write: boolean;
}

/**
 * Lays the stored text over the defaults and runs the start-up migrations. A text that does not
 * parse, or parses to something other than an object, leaves the defaults.
 */
export function loadSettings(text: unknown): Loaded {
  const s = defaults();
  let stored: unknown = null;
  if (typeof text === "string") {
    try {
      stored = JSON.parse(text.replace(/^\uFEFF+/, ""));
    } catch {
      stored = null;
    }
  }
  // Defaults keep their leading places; the other stored keys follow in their stored order.
  // Own keys only, each defined as data: assigning a stored "__proto__" would swap the prototype
  // and drop the key from the next save.
  if (isObject(stored)) {
    for (const k of Object.keys(stored)) Object.defineProperty(s, k, { value: stored[k], writable: true, enumerable: true, configurable: true });
  }
  let write = false;
  if (s.lang !== "auto" && !isLanguage(s.lang)) s.lang = "auto";
  if (!Array.isArray(s.bar)) s.bar = [];
  if (!Array.isArray(s.alerts)) s.alerts = [90, 95];
  if ("menu" in s) {
    if (s.menu === "c") s.bar = ["c:main"];
    delete s.menu;
  }
  // The old Grok switch becomes the visibility entry the native side reads.
  const providers = isObject(s.providers) ? s.providers : undefined;
  if (s.grok === false && !(providers && "grok" in providers)) {
    s.providers = { ...(providers ?? {}), grok: "hide" };
    write = true;
  }
  return { settings: s, write };
}

export function parseSettings(text: unknown): Settings {
  return loadSettings(text).settings;
}

/** The written form: compact JSON in the object's own key order. */
export function settingsText(s: Settings): string {
  return JSON.stringify(s);
}

export type Invoke = (name: string, args?: Record<string, unknown>) => Promise<unknown>;

/**
 * Owns the in-memory document and its writes. Every change goes: edit in memory, settings_write of
 * the whole document, then `afterSave` (the page sends its tray and strip items again). While a
 * visibility command is out, saves wait for its answer so they carry the providers map it returns.
 */
export class SettingsStore {
  settings: Settings;
  private holds = 0;

  constructor(
    private readonly invoke: Invoke,
    private readonly afterSave: () => void = () => {},
    settings: Settings = defaults(),
  ) {
    this.settings = settings;
  }

  /** Reads settings.json; a failing read keeps the defaults. Writes back at once when a migration asks. */
  async load(): Promise<Settings> {
    const text = await this.invoke("settings_read").catch(() => null);
    const loaded = loadSettings(text);
    this.settings = loaded.settings;
    if (loaded.write) await this.write();
    return this.settings;
  }

  get<T = unknown>(key: string): T {
    return get<T>(this.settings, key);
  }

  /** Sets one key (undefined deletes it) and saves. */
  set(key: string, value: unknown): Promise<void> {
    if (value === undefined) delete this.settings[key];
    else this.settings[key] = value;
    return this.save();
  }

  change(edit: (s: Settings) => void): Promise<void> {
    edit(this.settings);
    return this.save();
  }

  /** Writes the whole document; a rejection is not retried until the next change. */
  async save(): Promise<void> {
    if (this.holds > 0) return;
    await this.write();
    this.afterSave();
  }

  /** Runs `job` with saves held back; one save follows when it settles, whatever it did. */
  async holding<T>(job: () => Promise<T>): Promise<T> {
    this.holds++;
    try {
      return await job();
    } finally {
      this.holds--;
      if (this.holds === 0) await this.save();
    }
  }

  private async write(): Promise<void> {
    await this.invoke("settings_write", { text: settingsText(this.settings) }).catch(() => null);
  }
}
