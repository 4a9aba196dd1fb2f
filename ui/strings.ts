// Every visible text comes from here: one flat table per language, English as the fallback.
import { en } from "./locales/en";
import { et } from "./locales/et";
import { de } from "./locales/de";
import { fi } from "./locales/fi";
import { es } from "./locales/es";
import { sv } from "./locales/sv";
import { lv } from "./locales/lv";
import { ja } from "./locales/ja";
import { zhCN } from "./locales/zh-CN";
import { ko } from "./locales/ko";
import { SETTINGS_TABLES, type SettingsKey } from "./locales/settings";

export type TextKey = keyof typeof en | SettingsKey;
export type Table = Partial<Record<TextKey, string>>;
export type Values = Record<string, string | number>;

export const APP_NAME = "Brimwick Aviary";

const MAIN_TABLES: Record<string, Table> = { en, et, de, fi, es, sv, lv, ja, "zh-CN": zhCN, ko };

// Each language's page texts joined with its settings views' texts; the two hold no key in common.
export const TABLES: Record<string, Table> = Object.fromEntries(
  Object.entries(MAIN_TABLES).map(([code, table]) => [code, { ...SETTINGS_TABLES[code], ...table }]),
);
const EN = TABLES.en as Record<TextKey, string>;

const LANGUAGE_ROWS: ReadonlyArray<readonly [string, string]> = [
  ["en", "English"], ["et", "Eesti keel"], ["de", "Deutsch"], ["fi", "Suomi"], ["es", "Español"],
  ["fr", "Français"], ["it", "Italiano"], ["pl", "Polski"], ["nl", "Nederlands"], ["sv", "Svenska"],
  ["pt-PT", "Português (Portugal)"], ["pt-BR", "Português (Brasil)"], ["bg", "Български"],
  ["hr", "Hrvatski"], ["cs", "Čeština"], ["da", "Dansk"], ["el", "Ελληνικά"], ["hu", "Magyar"],
  ["ga", "Gaeilge"], ["lv", "Latviešu"], ["lt", "Lietuvių"], ["lb", "Lëtzebuergesch"], ["mt", "Malti"],
  ["ro", "Română"], ["sk", "Slovenčina"], ["sl", "Slovenščina"], ["uk", "Українська"],
  ["af", "Afrikaans"], ["ja", "日本語"], ["zh-CN", "简体中文"], ["zh-TW", "繁體中文"], ["ko", "한국어"],
  ["vi", "Tiếng Việt"], ["id", "Bahasa Indonesia"], ["hi", "हिन्दी"], ["sw", "Kiswahili"], ["ar", "العربية"],
];

// Only languages that have a table are offered.
export const LANGUAGES: ReadonlyArray<{ code: string; name: string }> = LANGUAGE_ROWS.filter(
  ([code]) => code in TABLES,
).map(([code, name]) => ({ code, name }));

// Keys whose text shows a command; the settings view sets it in a code element.
const COMMANDS: Partial<Record<string, string>> = {
  srcCxStep2: "codex",
  srcCxStep2Win: "codex",
  grokSignIn: "grok login",
  grokSignInWin: "grok login",
  grokHow: "grok login",
  srcGkStep2: "grok login",
  srcGkStep2Win: "grok login",
  srcCpStep2: "gh auth login",
  srcCpStep2Win: "gh auth login",
  srcKrStep2: "kiro-cli login",
  srcKrStep2Win: "kiro-cli login",
  srcGhLogin: "gh auth login",
  srcKrLogin: "kiro-cli login",
};

// What the lookup needs of its surroundings, so that it runs outside a page too.
export interface LocaleHost {
  language(): string; // the web view's language tag
  userAgent(): string;
  setDocumentLang(code: string): void;
}

const browserHost: LocaleHost = {
  language: () => (typeof navigator !== "undefined" ? navigator.language : "en"),
  userAgent: () => (typeof navigator !== "undefined" ? navigator.userAgent : ""),
  setDocumentLang: (code) => {
    if (typeof document !== "undefined") document.documentElement.lang = code;
  },
};

let host: LocaleHost = browserHost;
let chosen: string | null = null;
let current: Table = {};
// Read once per host: every lookup asks, and the user agent does not change.
let windows: boolean | null = null;

export function setLocaleHost(h: LocaleHost): void {
  host = h;
  windows = null;
}

// The code a web-view language tag asks for under "auto".
export function wantedCode(tag: string): string {
  const t = (tag || "en").toLowerCase();
  if (t.startsWith("zh")) return ["hant", "-tw", "-hk", "-mo"].some((s) => t.includes(s)) ? "zh-TW" : "zh-CN";
  if (t.startsWith("pt")) return t.includes("-pt") ? "pt-PT" : "pt-BR";
  const base = t.split("-")[0] ?? t;
  if (base === "nb" || base === "no") return "en";
  return base;
}

export function setLanguage(code: string): void {
  const wanted = code === "auto" ? wantedCode(host.language()) : code;
  chosen = code === "auto" ? null : code;
  // English itself is only the fallback: an empty table falls through to it for every key.
  current = wanted !== "en" && TABLES[wanted] ? TABLES[wanted]! : {};
  host.setDocumentLang(TABLES[wanted] ? wanted : "en");
}

export function currentLocale(): string | null {
  return chosen;
}

// The language the page shows texts in: a code with a table, else "en".
export function effectiveLanguage(): string {
  const wanted = chosen ?? wantedCode(host.language());
  return TABLES[wanted] ? wanted : "en";
}

export function isLanguage(code: unknown): code is string {
  return typeof code === "string" && code in TABLES;
}

function onWindows(): boolean {
  windows ??= host.userAgent().includes("Windows");
  return windows;
}

function resolvedKey(key: string): string {
  const twin = key + "Win";
  return onWindows() && twin in EN ? twin : key;
}

export function cmdOf(key: string): string | undefined {
  return COMMANDS[resolvedKey(key)];
}

export function t(key: TextKey | string, values: Values = {}): string {
  const k = resolvedKey(key) as TextKey;
  const vals: Values = { ...values };
  const cmd = COMMANDS[k];
  if (cmd !== undefined && vals.cmd === undefined) vals.cmd = cmd;
  let text = current[k] ?? EN[k] ?? key;
  if (vals.app === undefined && text.includes("{app}")) vals.app = APP_NAME;
  // One pass: a value that itself holds "{name}" (a nickname, a group name) stays as it is.
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => (Object.hasOwn(vals, name) ? String(vals[name]) : whole));
}

setLanguage("auto");
