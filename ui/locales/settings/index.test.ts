import { describe, expect, it } from "vitest";
import { SETTINGS_TABLES } from "./index";
import { LANGUAGES, TABLES, setLanguage, t } from "../../strings";

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe("the settings views' texts", () => {
  const en = SETTINGS_TABLES.en!;

  it("has a table for every offered language", () => {
    expect(Object.keys(SETTINGS_TABLES).sort()).toEqual(LANGUAGES.map((l) => l.code).sort());
  });

  it.each(Object.keys(SETTINGS_TABLES).filter((c) => c !== "en"))("%s has the English keys with the same placeholders", (code) => {
    const table = SETTINGS_TABLES[code]!;
    expect(Object.keys(table).sort()).toEqual(Object.keys(en).sort());
    for (const [k, v] of Object.entries(en)) expect({ k, p: placeholders(table[k as keyof typeof en]) }).toEqual({ k, p: placeholders(v) });
  });

  it("reaches the lookup, without overriding a text the page's own table has", () => {
    setLanguage("de");
    expect(t("srcTitle")).toBe("Quellen");
    expect(t("srcKeySaved", { name: "OpenRouter" })).toBe("OpenRouter hat den Schlüssel angenommen.");
    setLanguage("en");
    expect(t("acctMax", { n: 3 })).toBe("At most 3 extra accounts.");
    for (const code of Object.keys(SETTINGS_TABLES)) {
      for (const k of Object.keys(SETTINGS_TABLES[code]!)) expect(TABLES[code]![k as never]).toBeDefined();
    }
  });
});
