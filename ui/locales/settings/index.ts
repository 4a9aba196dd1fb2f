// The settings, welcome, sources and accounts views' texts, one table per language; the page's
// text lookup joins them with its own tables.
import { settingsEn } from "./en";
import { settingsDe } from "./de";
import { settingsEs } from "./es";
import { settingsEt } from "./et";
import { settingsFi } from "./fi";
import { settingsJa } from "./ja";
import { settingsKo } from "./ko";
import { settingsLv } from "./lv";
import { settingsSv } from "./sv";
import { settingsZhCN } from "./zh-CN";

export type SettingsKey = keyof typeof settingsEn;
export type SettingsTable = { [K in SettingsKey]: string };

export const SETTINGS_TABLES: Record<string, SettingsTable> = {
  en: settingsEn,
  et: settingsEt,
  de: settingsDe,
  fi: settingsFi,
  es: settingsEs,
  sv: settingsSv,
  lv: settingsLv,
  ja: settingsJa,
  "zh-CN": settingsZhCN,
  ko: settingsKo,
};
