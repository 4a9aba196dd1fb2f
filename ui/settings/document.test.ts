import { describe, expect, it } from "vitest";
import { SettingsStore, get, loadSettings, parseSettings, settingsText, type Invoke } from "./document";

// A stand-in for the bridge that keeps settings.json's text and records every write.
function nativeFile(text: string | null, opts: { failWrites?: number } = {}) {
  const file = { text, writes: [] as string[], failWrites: opts.failWrites ?? 0 };
  const invoke: Invoke = async (name, args) => {
    if (name === "settings_read") {
      if (file.text === null) throw new Error("settings_read is not available yet");
      return file.text;
    }
    if (name === "settings_write") {
      const t = String(args?.text);
      file.writes.push(t);
      if (file.failWrites > 0) {
        file.failWrites--;
        throw new Error("No space left on device");
      }
      file.text = t;
      return null;
    }
    throw new Error(`Command ${name} not found`);
  };
  return { file, invoke };
}

describe("reading the stored document", () => {
  it("keeps a key it does not know through every save, after the default keys", async () => {
    const { file, invoke } = nativeFile('{"zzFuture":{"a":[1,2]},"theme":"dark","hidden":["c:main"]}');
    let sent = 0;
    const store = new SettingsStore(invoke, () => sent++);
    await store.load();
    await store.set("resetAs", "left");
    await store.set("onTop", false);
    expect(file.writes).toHaveLength(2);
    expect(sent).toBe(2);
    const written = JSON.parse(file.text!);
    expect(written.zzFuture).toEqual({ a: [1, 2] });
    // Default keys first, then the stored ones in their order, then the keys set in this page life.
    expect(Object.keys(written)).toEqual([
      "hidden", "bar", "lang", "welcomed", "alerts", "strip", "hideTray", "ntfyTopic", "zzFuture", "theme", "resetAs", "onTop",
    ]);
    // Compact: no white space added.
    expect(file.text).not.toMatch(/\n|": /);
  });

  it("keeps a stored __proto__ key as a plain key and lets it change nothing else", async () => {
    const { file, invoke } = nativeFile('{"__proto__":{"welcomed":true,"polluted":1},"constructor":"x","theme":"dark"}');
    const store = new SettingsStore(invoke);
    await store.load();
    expect(Object.getPrototypeOf(store.settings)).toBe(Object.prototype);
    expect(store.settings.welcomed).toBe(false);
    expect((store.settings as Record<string, unknown>).polluted).toBeUndefined();
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    await store.set("resetAs", "left");
    const written = JSON.parse(file.text!);
    expect(Object.keys(written)).toEqual([
      "hidden", "bar", "lang", "welcomed", "alerts", "strip", "hideTray", "ntfyTopic", "__proto__", "constructor", "theme", "resetAs",
    ]);
    expect(Object.getOwnPropertyDescriptor(written, "__proto__")!.value).toEqual({ welcomed: true, polluted: 1 });
  });

  it("reads a language it has no table for as auto and writes that back at the next save", async () => {
    const { file, invoke } = nativeFile('{"lang":"xx","welcomed":true}');
    const store = new SettingsStore(invoke);
    await store.load();
    expect(store.settings.lang).toBe("auto");
    expect(file.writes).toHaveLength(0);
    await store.set("theme", "light");
    expect(JSON.parse(file.text!).lang).toBe("auto");
    expect(JSON.parse(file.text!).welcomed).toBe(true);
  });

  it.each([
    ["a number", '{"alerts":90}', [90, 95]],
    ["a text", '{"alerts":"90"}', [90, 95]],
    ["null", '{"alerts":null}', [90, 95]],
    ["an empty list", '{"alerts":[]}', []],
    ["a list", '{"alerts":[75]}', [75]],
  ])("reads alerts given as %s", (_what, text, want) => {
    expect(parseSettings(text).alerts).toEqual(want);
  });

  it("turns the legacy menu \"c\" into the Claude Code tray pick and drops menu from the file", async () => {
    const { file, invoke } = nativeFile('{"menu":"c","bar":["x:main"]}');
    const store = new SettingsStore(invoke);
    await store.load();
    expect(store.settings.bar).toEqual(["c:main"]);
    await store.save();
    expect(JSON.parse(file.text!)).not.toHaveProperty("menu");
    // Any other legacy value is dropped as well, and the picks stay.
    const other = parseSettings('{"menu":"a","bar":["x:main"]}');
    expect(other.bar).toEqual(["x:main"]);
    expect(other).not.toHaveProperty("menu");
  });

  it("migrates a stored grok false into providers and writes it at once", async () => {
    const { file, invoke } = nativeFile('{"grok":false,"providers":{"kimi":"show"}}');
    const store = new SettingsStore(invoke);
    await store.load();
    expect(file.writes).toHaveLength(1);
    expect(JSON.parse(file.text!).providers).toEqual({ kimi: "show", grok: "hide" });
    // An explicit entry wins over the legacy switch, and nothing is written.
    expect(loadSettings('{"grok":false,"providers":{"grok":"auto"}}')).toMatchObject({ write: false, settings: { providers: { grok: "auto" } } });
  });

  it.each([
    ["not JSON", "{hidden:"],
    ["an array", "[1,2]"],
    ["a number", "42"],
    ["empty", ""],
    ["null", null],
  ])("keeps the defaults when the stored text is %s", (_what, text) => {
    expect(parseSettings(text)).toEqual({ hidden: [], bar: [], lang: "auto", welcomed: false, alerts: [90, 95], strip: false, hideTray: false, ntfyTopic: "" });
  });

  it("keeps the defaults when settings_read fails, and the next save writes a fresh document", async () => {
    const { file, invoke } = nativeFile(null);
    const store = new SettingsStore(invoke);
    await store.load();
    await store.set("welcomed", true);
    expect(JSON.parse(file.text!)).toMatchObject({ welcomed: true, alerts: [90, 95] });
  });

  it("reads past leading byte-order marks", () => {
    expect(parseSettings('\uFEFF{"welcomed":true}').welcomed).toBe(true);
  });
});

describe("reading single keys", () => {
  it.each([
    ["theme", { theme: "neon" }, "auto"],
    ["theme", { theme: "dark" }, "dark"],
    ["onTop", {}, true],
    ["onTop", { onTop: false }, false],
    ["dock", { dock: "no" }, true],
    ["panelWidth", { panelWidth: "500" }, 380],
    ["panelWidth", { panelWidth: 420 }, 420],
    ["codexName", { codexName: "openai" }, "chatgpt"],
    ["resetAs", { resetAs: "left" }, "left"],
    ["stripWeekReset", {}, true],
    ["errorReports", { errorReports: 0 }, true],
    ["world", { world: "room" }, "classic"],
    ["lang", { lang: "ja" }, "ja"],
    ["lang", { lang: "fr" }, "auto"],
    ["stripBar", {}, undefined],
  ])("%s of %j reads %j", (key, doc, want) => {
    expect(get(doc, key)).toEqual(want);
  });
});

describe("saving", () => {
  it("does not retry a rejected write until the next change, and then writes the whole document", async () => {
    const { file, invoke } = nativeFile("{}", { failWrites: 1 });
    let sent = 0;
    const store = new SettingsStore(invoke, () => sent++);
    await store.load();
    await store.set("strip", true);
    expect(file.writes).toHaveLength(1);
    expect(file.text).toBe("{}");
    await store.set("hideTray", true);
    expect(file.writes).toHaveLength(2);
    expect(JSON.parse(file.text!)).toMatchObject({ strip: true, hideTray: true });
    // The tray and strip items follow every save, written or not.
    expect(sent).toBe(2);
  });

  it("holds saves while a visibility command is out and saves once after its answer", async () => {
    const { file, invoke } = nativeFile("{}");
    const store = new SettingsStore(invoke);
    await store.load();
    let answer!: (v: unknown) => void;
    const out = store.holding(async () => {
      const providers = await new Promise((r) => (answer = r));
      store.settings.providers = providers;
    });
    await store.set("theme", "dark");
    expect(file.writes).toHaveLength(0);
    answer({ grok: "hide" });
    await out;
    expect(file.writes).toHaveLength(1);
    expect(JSON.parse(file.text!)).toMatchObject({ theme: "dark", providers: { grok: "hide" } });
  });

  it("deletes a key set to undefined", async () => {
    const { file, invoke } = nativeFile('{"claudeOutTold":true}');
    const store = new SettingsStore(invoke);
    await store.load();
    await store.set("claudeOutTold", undefined);
    expect(JSON.parse(file.text!)).not.toHaveProperty("claudeOutTold");
    expect(settingsText(store.settings)).toBe(file.text);
  });
});
