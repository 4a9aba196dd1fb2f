import { beforeEach, describe, expect, it } from "vitest";
import { parseSettings } from "../settings/document";
import { setLanguage } from "../strings";
import { accountLabel, accountNumber, asAccountsState, forgetAccount, resetAccountsMemory, setNickname, shortLabel } from "./accountsView";

beforeEach(() => {
  resetAccountsMemory();
  setLanguage("en");
});

describe("account labels", () => {
  it.each([
    ["a nickname", { accountNicks: { "claude-2": "Work" } }, "claude-2", "x@y.z", "Work"],
    ["a blank nickname falls to the e-mail", { accountNicks: { "claude-2": "  " } }, "claude-2", "me@corp.io", "me@…"],
    ["a 20-character local part", {}, "codex-3", "abcdefghijklmnopqrst@example.com", "abcdefghijklm…@…"],
    ["a 14-character local part", {}, "codex-3", "abcdefghijklmn@example.com", "abcdefghijklmn@…"],
    ["no e-mail", {}, "codex-3", null, "Account 3"],
    ["the default account", {}, "claude", null, "Account 1"],
  ])("uses %s", (_what, doc, id, email, want) => {
    expect(accountLabel(parseSettings(JSON.stringify(doc)), id, email)).toBe(want);
  });

  it("numbers accounts from their ids", () => {
    expect([accountNumber("claude-4"), accountNumber("codex"), accountNumber("odd")]).toEqual([4, 1, 2]);
    expect(shortLabel("a-very-long-nickname")).toBe("a-very-long-n…");
  });
});

describe("nicknames", () => {
  it("trims and stores at most 40 characters; empty removes it", () => {
    const s = parseSettings("{}");
    setNickname(s, "claude-2", `  ${"n".repeat(50)}  `);
    expect((s.accountNicks as Record<string, string>)["claude-2"]).toBe("n".repeat(40));
    setNickname(s, "claude-2", "   ");
    expect(s.accountNicks).toEqual({});
  });
});

describe("removing an extra account", () => {
  it("drops its nickname and every list entry that ends in @ and its id, in one document", () => {
    const s = parseSettings(
      JSON.stringify({
        hidden: ["c:main@claude-2", "c:main"],
        bar: ["c:main@claude-2", "x:main"],
        stripBar: ["c:week@claude-2"],
        stripOrder: ["x:main", "c:main@claude-2"],
        stripKnown: ["c:main@claude-2", "c:main@claude-3", "c:main@claude-22"],
        cardOrder: ["c", "c@claude-2"],
        accountNicks: { "claude-2": "Work", "claude-3": "Home" },
        autoStart: { on: true, targets: ["claudeCode@claude-2", "codex"] },
      }),
    );
    forgetAccount(s, "claude-2");
    expect(s).toMatchObject({
      hidden: ["c:main"],
      bar: ["x:main"],
      stripBar: [],
      stripOrder: ["x:main"],
      stripKnown: ["c:main@claude-3", "c:main@claude-22"],
      cardOrder: ["c"],
      accountNicks: { "claude-3": "Home" },
      autoStart: { on: true, targets: ["codex"] },
    });
  });
});

describe("the accounts answer", () => {
  it("keeps only well-formed accounts and fills the missing parts", () => {
    const st = asAccountsState({ list: [{ id: "claude-2", tool: "claude", email: "a@b.c", signedIn: true }, { id: 3, tool: "claude" }, { id: "x-2", tool: "gpt" }], installed: { claude: true } });
    expect(st).toEqual({ accounts: [{ id: "claude-2", tool: "claude", email: "a@b.c", plan: null, signedIn: true }], defaults: { claude: null, codex: null }, installed: { claude: true, codex: false }, max: 3 });
    expect(asAccountsState("nope")).toBeNull();
  });
});
