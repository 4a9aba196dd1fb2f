import { beforeEach, describe, expect, it } from "vitest";
import { sourceById } from "../providers/registry";
import { FIXTURE_NOW, fixtureSnapshot } from "../testdata/snapshot";
import type { SourceCard } from "../types";
import { fakeContext } from "./fakeContext";
import { loadSourceStates, resetSourcesMemory, revealSources, sourceState, sourcesBlock, statusText } from "./sourcesSettings";

beforeEach(() => resetSourcesMemory());

const guideOf = (html: string, id: string) => {
  const at = html.indexOf(`data-src="${id}"`);
  const next = html.indexOf('class="src-row', at + 1);
  return html.slice(at, next < 0 ? undefined : next);
};
const steps = (guide: string) => [...guide.matchAll(/<li>(.*?)<\/li>/g)].map((m) => m[1]!.replace(/<[^>]+>/g, ""));

describe("the set-up guides", () => {
  it("list each source's own steps: region first for Kimi, the done step last, Grok's own why", async () => {
    const { ctx, state } = fakeContext({ provider_key_state: { set: false }, manus_key_state: { set: false }, providers_detect: [] });
    state.snap = fixtureSnapshot();
    await loadSourceStates(ctx);
    revealSources("kimi,g,jetbrains,openai");
    const html = sourcesBlock(ctx);
    expect(steps(guideOf(html, "kimi"))[0]).toBe("Use the page of the region your account is in; both are checked.");
    expect(steps(guideOf(html, "kimi"))).toHaveLength(3);
    expect(guideOf(html, "kimi")).toContain('data-link="kimi-keys-cn">Kimi key page (China)<');
    expect(steps(guideOf(html, "g")).at(-1)).toBe("Come back here and press Refresh.");
    expect(guideOf(html, "g")).toContain("Grok CLI with its own sign-in: run grok login once");
    expect(steps(guideOf(html, "jetbrains"))).toEqual(["Open a JetBrains IDE with the AI Assistant and sign in.", "Come back here and press Refresh."]);
    expect(steps(guideOf(html, "openai"))[0]).toBe("Sign in to the OpenAI platform as an owner of your organisation.");
    expect(guideOf(html, "openai")).toContain('placeholder="OpenAI API admin key"');
  });

  it("keeps the warning, and drops the steps and links, once a key is stored", async () => {
    const { ctx, state } = fakeContext({ provider_key_state: { set: true, masked: "••••c0de" }, manus_key_state: { set: false }, providers_detect: [] });
    state.snap = fixtureSnapshot();
    await loadSourceStates(ctx);
    revealSources("openrouter");
    const guide = guideOf(sourcesBlock(ctx), "openrouter");
    expect(guide).toContain("Key in use: ••••c0de");
    expect(guide).toContain("The key stays in the system keyring on this computer.");
    expect(guide).not.toContain("<ol");
    expect(guide).not.toContain("data-link=");
  });

  it("names the organisation state per source", () => {
    const { ctx, state } = fakeContext();
    const snap = fixtureSnapshot();
    snap.providers = snap.providers!.map((c) => (c.id === "copilot" || c.id === "kiro" ? { ...c, state: "managed_by_org" } : c));
    state.snap = snap;
    expect(statusText(ctx, sourceById("copilot")!)).toBe("Copilot from your organisation");
    expect(statusText(ctx, sourceById("kiro")!)).toBe("Managed by your organisation");
  });
});

describe("detection", () => {
  const withCard = (over: Partial<SourceCard>) => {
    const snap = fixtureSnapshot();
    snap.at = FIXTURE_NOW;
    snap.providers = snap.providers!.map((c) => (c.id === "openrouter" ? { ...c, ...over } : c));
    return snap;
  };

  it.each([
    ["finds a source the snapshot had not", { state: "not_detected", detected: false }, "detected_not_configured", { state: "detected_not_configured", detected: true }],
    ["loses a source the snapshot had found", { state: "detected_not_configured", detected: true }, "not_detected", { state: "not_detected", detected: false }],
  ] as const)("%s", async (_what, card, found, want) => {
    const { ctx, state } = fakeContext({ providers_detect: [{ id: "openrouter", name: "openrouter", state: found, detected: found !== "not_detected", reading: null }], provider_key_state: { set: false } });
    state.snap = withCard(card as Partial<SourceCard>);
    sourcesBlock(ctx);
    await new Promise((r) => setTimeout(r, 0));
    expect(sourceState(ctx, sourceById("openrouter")!)).toEqual(want);
  });

  it("leaves a source with a reading as the snapshot says", async () => {
    const { ctx, state } = fakeContext({ providers_detect: [{ id: "kiro", name: "kiro", state: "not_detected", detected: false, reading: null }] });
    state.snap = fixtureSnapshot();
    sourcesBlock(ctx);
    await new Promise((r) => setTimeout(r, 0));
    expect(sourceState(ctx, sourceById("kiro")!).state).toBe("ok");
  });
});
