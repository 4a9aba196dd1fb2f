import { beforeEach, describe, expect, it } from "vitest";
import type { LimitGroup } from "../quota/model";
import { fakeContext } from "./fakeContext";
import { launchAtLogin, pickTray, refreshPhone, resetSettingsMemory, setLaunchAtLogin, settingsViewParts, tickedForTray } from "./settingsView";
import type { PageContext } from "./context";

const settingsViewHtml = (ctx: PageContext): string => settingsViewParts(ctx).join("");

beforeEach(() => resetSettingsMemory());

describe("the launch-at-login switch", () => {
  it("shows the state the system reports when autostart_set fails", async () => {
    const { ctx, calls } = fakeContext({ autostart_set: new Error("could not write the autostart entry"), autostart_get: false });
    await setLaunchAtLogin(ctx, true);
    expect(calls.map((c) => c.name)).toEqual(["autostart_set", "autostart_get"]);
    expect(launchAtLogin()).toBe(false);
  });

  it("keeps the wanted state when autostart_set succeeds", async () => {
    const { ctx } = fakeContext({ autostart_set: null, autostart_get: false });
    await setLaunchAtLogin(ctx, true);
    expect(launchAtLogin()).toBe(true);
  });

  it("survives both commands not being bound yet and draws once", async () => {
    const { ctx, state } = fakeContext({});
    await setLaunchAtLogin(ctx, true);
    expect(launchAtLogin()).toBeNull();
    expect(state.redraws).toBe(1);
  });
});

const group = (id: string): LimitGroup => ({ id, tool: "T", toolKey: id[0]!, name: id, short: id, cells: [] }) as LimitGroup;

describe("the tray picker", () => {
  const groups = ["a", "b", "c", "d", "e", "f"].map((x) => group(`${x}:main`));

  it("ticks at most five existing groups, in bar order", () => {
    expect(tickedForTray(["gone:main", "b:main", "a:main"], groups)).toEqual(["b:main", "a:main"]);
    expect(tickedForTray(groups.map((g) => g.id), groups)).toHaveLength(5);
  });

  it("appends a ticked group at the end, cut to the last five", () => {
    expect(pickTray(["a:main", "b:main"], groups, "a:main", true)).toEqual(["b:main", "a:main"]);
    expect(pickTray(["a:main", "b:main", "c:main", "d:main", "e:main"], groups, "f:main", true)).toEqual(["b:main", "c:main", "d:main", "e:main", "f:main"]);
  });

  it("unticking also drops entries that name no group", () => {
    expect(pickTray(["gone:main", "a:main", "b:main"], groups, "a:main", false)).toEqual(["b:main"]);
  });
});

describe("the phone blocks", () => {
  const phoneLink = (html: string) => /<section[^>]*data-block="phonelink"[^>]*>(.*?)<\/section>/.exec(html)?.[1] ?? "";

  it("shows the not-available note from the first phone_state answer, and keeps it when a later call fails", async () => {
    let answer: unknown = { available: false, max: 5, pairing: null, phones: [], removedByPhone: false };
    const { ctx, state } = fakeContext({ phone_state: () => answer });
    expect(phoneLink(settingsViewHtml(ctx))).not.toContain('class="note"');
    await refreshPhone(ctx);
    expect(state.redraws).toBe(1);
    expect(phoneLink(settingsViewHtml(ctx))).toContain("not available");
    await refreshPhone(ctx);
    expect(state.redraws).toBe(1); // the same answer draws nothing
    answer = new Error("phone_state failed");
    await refreshPhone(ctx);
    expect(state.redraws).toBe(1);
    expect(phoneLink(settingsViewHtml(ctx))).toContain("not available");
  });

  it("opens the store codes by default only while no topic is set", () => {
    const none = fakeContext({});
    expect(settingsViewHtml(none.ctx)).toContain('data-qr-section="stores" open>');
    expect(settingsViewHtml(none.ctx)).toContain('data-link="ntfy-ios"');
    const set = fakeContext({}, JSON.stringify({ ntfyTopic: "limits-abc" }));
    expect(settingsViewHtml(set.ctx)).toContain('data-qr-section="stores">');
    expect(settingsViewHtml(set.ctx)).not.toContain('data-qr-section="stores" open');
  });
});

describe("the world block", () => {
  const switches = (stages: string[]) => {
    const seen: string[] = [];
    let on = true;
    return {
      seen,
      world: {
        stages: () => stages,
        stage: () => "talveaed",
        enabled: () => on,
        setEnabled: async (v: boolean) => void ((on = v), seen.push(`on ${v}`)),
        soundEnabled: () => false,
        setSoundEnabled: (v: boolean) => void seen.push(`sound ${v}`),
        setStage: (id: string) => (seen.push(`stage ${id}`), true),
      },
    };
  };

  it("shows the stage chips only for two or more stages, named, with the shown one pressed", () => {
    const two = fakeContext({});
    two.ctx.world = switches(["loodus", "talveaed", "extra"]).world;
    const html = settingsViewHtml(two.ctx);
    expect(html).toContain('id="sb-world">World<');
    // Headed as the other chip rows are, so the label stands above its chips.
    expect(html).toMatch(/<h4>Stage<\/h4><div class="chips"><button[^>]*data-stage="loodus"/);
    expect(html).toMatch(/aria-pressed="false"[^>]*data-stage="loodus"[^>]*>Nature<|data-stage="loodus"[^>]*aria-pressed="false"[^>]*>Nature</);
    expect(html).toMatch(/Winter garden/);
    expect(html).toMatch(/>extra</);
    const one = fakeContext({});
    one.ctx.world = switches(["loodus"]).world;
    const single = settingsViewHtml(one.ctx);
    expect(single).not.toContain("data-stage");
    expect(single).toContain("data-world-on");
    expect(single).toContain("data-world-sound");
    expect(settingsViewHtml(fakeContext({}).ctx)).not.toContain('id="sb-world"');
    // Before the pack runs, and with the birds off, the switches are there without chips.
    const idle = fakeContext({});
    const none = switches([]);
    idle.ctx.world = none.world;
    for (const on of [true, false]) {
      void none.world.setEnabled(on);
      const html = settingsViewHtml(idle.ctx);
      expect(html).toContain('id="sb-world"');
      expect(html).toContain("data-world-on");
      expect(html).toContain("data-world-sound");
      expect(html).not.toContain("data-stage");
    }
  });
});
