// Joins the settings views' texts into the page's text tables. A key the main table already has
// keeps the main table's text.
import { TABLES } from "../../strings";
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

for (const [code, table] of Object.entries(SETTINGS_TABLES)) {
  const target = TABLES[code] as Record<string, string> | undefined;
  if (!target) continue;
  for (const [k, v] of Object.entries(table)) if (!(k in target)) target[k] = v;
}
