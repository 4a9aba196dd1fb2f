import { afterEach, describe, expect, it } from "vitest";
import { SOURCES } from "./providers/registry";
import { PAGE_ONLY_KEYS, TEXT_KEYS } from "./testdata/textKeys";
import { TABLES, cmdOf, currentLocale, effectiveLanguage, setLanguage, setLocaleHost, t, wantedCode, LANGUAGES } from "./strings";

function host(language: string, userAgent = "Mozilla/5.0 (X11; Linux x86_64)") {
  const seen = { lang: "" };
  setLocaleHost({ language: () => language, userAgent: () => userAgent, setDocumentLang: (c) => (seen.lang = c) });
  return seen;
}

afterEach(() => {
  host("en");
  setLanguage("auto");
});

describe("choosing the language", () => {
  it.each([
    ["pt-BR", "pt-BR", "en", "Refresh"],
    ["zh-HK", "zh-TW", "en", "Refresh"],
    ["zh-Hans-CN", "zh-CN", "zh-CN", "刷新"],
    ["nb-NO", "en", "en", "Refresh"],
    ["de-AT", "de", "de", "Aktualisieren"],
    ["fi", "fi", "fi", "Päivitä"],
  ])("under auto with %s the wanted code is %s and the page is %s", (tag, wanted, docLang, refresh) => {
    const seen = host(tag);
    setLanguage("auto");
    expect(wantedCode(tag)).toBe(wanted);
    expect(seen.lang).toBe(docLang);
    expect(currentLocale()).toBeNull();
    expect(effectiveLanguage()).toBe(docLang);
    expect(t("refresh")).toBe(refresh);
  });

  it("takes a chosen code over the web view's language", () => {
    const seen = host("de-DE");
    setLanguage("ja");
    expect(seen.lang).toBe("ja");
    expect(currentLocale()).toBe("ja");
    expect(t("refresh")).toBe("更新");
  });

  it("offers exactly the ten languages with tables, in the list's order", () => {
    expect(LANGUAGES.map((l) => l.code)).toEqual(["en", "et", "de", "fi", "es", "sv", "lv", "ja", "zh-CN", "ko"]);
  });
});

describe("looking a text up", () => {
  it("fills placeholders, keeps those without a value and fills the product name", () => {
    expect(t("lowTitle", { tool: "Codex" })).toBe("Codex: {label}");
    expect(t("resetsIn", { time: "2h 5m", clock: "14:00" })).toBe("Resets in 2h 5m (14:00)");
    expect(t("welcomeTitle")).toBe("Welcome to Brimwick Aviary");
  });

  it("fills every placeholder in one pass, so a value that holds a placeholder stays as typed", () => {
    expect(t("lowTitle", { tool: "{label}", label: "5-hour limit" })).toBe("{label}: 5-hour limit");
    expect(t("lowTitle", { tool: "Work {app}", label: "{tool}" })).toBe("Work {app}: {tool}");
    expect(t("acctNumber", { n: "$&" })).toBe("Account $&");
  });

  it("uses the Windows twin only on Windows and fills the command text", () => {
    host("en", "Mozilla/5.0 (X11; Linux x86_64)");
    expect(t("srcCpStep2")).toBe("In a terminal, run gh auth login.");
    expect(t("backToBar")).toBe("Back to the tray");
    host("en", "Mozilla/5.0 (Windows NT 10.0; Win64; x64)");
    expect(t("srcCpStep2")).toBe("In PowerShell, run gh auth login.");
    expect(t("backToBar")).toBe("Back to the taskbar");
    expect(t("srcGhLogin")).toBe("The GitHub CLI is not signed in. Run gh auth login in a terminal.");
    expect(cmdOf("srcKrLogin")).toBe("kiro-cli login");
    expect(cmdOf("refresh")).toBeUndefined();
  });

  it("gives every Windows twin a plain text, keeps Linux out of the twins and the taskbar and PowerShell out of the plain texts", () => {
    const en = TABLES.en! as Record<string, string>;
    const twins = TEXT_KEYS.filter((k) => k.endsWith("Win") && k !== "closeWin");
    host("en", "Mozilla/5.0 (Windows NT 10.0; Win64; x64)");
    for (const twin of twins) expect(t(twin.slice(0, -3)), twin).toBe(t(twin));
    host("en", "Mozilla/5.0 (X11; Linux x86_64)");
    for (const twin of twins) expect(t(twin.slice(0, -3)), twin).not.toBe(en[twin]);
    const plain = Object.keys(en).filter((k) => !twins.includes(k));
    expect(plain.filter((k) => /PowerShell|taskbar|Start menu/.test(t(k)))).toEqual([]);
    // A twin is what Windows shows, in every language.
    for (const [code, table] of Object.entries(TABLES)) expect(twins.filter((k) => /Linux/.test((table as Record<string, string>)[k] ?? "")), code).toEqual([]);
  });

  it("falls back to English for a key the current table lacks", () => {
    const de = TABLES.de!;
    const saved = de.refresh;
    delete de.refresh;
    try {
      setLanguage("de");
      expect(t("refresh")).toBe("Refresh");
      expect(t("quit")).toBe("Beenden");
    } finally {
      de.refresh = saved;
    }
  });
});

describe("the tables", () => {
  it("hold every text the source guides name, in every language", () => {
    const keys = SOURCES.flatMap((e) => [e.why, ...e.steps, e.note, e.warn, e.placeholder, e.org?.status, e.org?.note, ...e.links.map(([, text]) => text)]);
    for (const [code, table] of Object.entries(TABLES)) {
      for (const key of keys) if (key) expect((table as Record<string, string>)[key], `${code}.${key}`).toBeTruthy();
    }
  });

  const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

  it.each(Object.keys(TABLES))("%s holds every text key, and no other", (code) => {
    const table = TABLES[code]! as Record<string, string>;
    expect(TEXT_KEYS.filter((k) => !(k in table)), "missing").toEqual([]);
    expect(Object.keys(table).filter((k) => !TEXT_KEYS.includes(k) && !PAGE_ONLY_KEYS.includes(k)), "unknown").toEqual([]);
  });

  it.each(Object.keys(TABLES).filter((c) => c !== "en"))("%s has the English keys with the same placeholders", (code) => {
    const en = TABLES.en! as Record<string, string>;
    const table = TABLES[code]! as Record<string, string>;
    expect(Object.keys(table).sort()).toEqual(Object.keys(en).sort());
    for (const [key, text] of Object.entries(en)) {
      expect(placeholders(table[key]!), `${code}.${key}`).toEqual(placeholders(text));
      if (text !== "") expect(table[key], `${code}.${key}`).not.toBe("");
    }
  });
});
