import { beforeEach, describe, expect, it } from "vitest";
import { FAIL_SHOW_MS, SHOW_MS, StartNow, isStartTarget, readiness, startButtonHtml, startReasonHtml, toStartNowState, type StartInfo } from "./startNow";
import { setLanguage } from "./strings";

// A start-now with a hand-driven clock and timers, answering start_now from a queue of promises.
function rig(opts: { consent?: boolean; state?: unknown } = {}) {
  const calls: Array<{ name: string; args: Record<string, unknown> }> = [];
  const clock = { now: 1_000_000 };
  const timers: Array<{ at: number; fn: () => void }> = [];
  const pending: Array<{ resolve: (v: unknown) => void; reject: (e: unknown) => void }> = [];
  const consents: string[] = [];
  let redraws = 0;
  let state: unknown = opts.state ?? { claudeCode: "ready", codex: "signedOut", antigravity: "ready", agyConsent: false, accounts: { "claude-2": "ready" } };
  const s = new StartNow({
    invoke: (name, args = {}) => {
      calls.push({ name, args });
      if (name === "start_now_state") return Promise.resolve(state);
      return new Promise((resolve, reject) => pending.push({ resolve, reject }));
    },
    now: () => clock.now,
    later: (fn, ms) => timers.push({ at: clock.now + ms, fn }),
    redraw: () => redraws++,
    consented: () => opts.consent === true,
    askConsent: (target) => consents.push(target),
  });
  s.setState(state);
  const advance = (ms: number) => {
    clock.now += ms;
    for (const t of timers.splice(0)) if (t.at <= clock.now) t.fn();
      else timers.push(t);
  };
  const settle = () => new Promise((r) => setTimeout(r, 0));
  return { s, calls, pending, consents, advance, settle, redraws: () => redraws, setReply: (v: unknown) => (state = v), starts: () => calls.filter((c) => c.name === "start_now") };
}

beforeEach(() => setLanguage("en"));

describe("start targets", () => {
  it.each([
    ["claudeCode", true],
    ["antigravityClaude", true],
    ["claudeCode@claude-2", true],
    ["codex@codex-9", true],
    ["claudeCode@codex-2", false],
    ["codex@claude-3", false],
    ["codex@codex-1", false],
    ["codex@codex-10", false],
    ["gemini", false],
    [42, false],
  ])("%s is a target: %s", (x, want) => expect(isStartTarget(x)).toBe(want));

  it("reads words per target, a missing account and an unknown word as no", () => {
    const st = toStartNowState({ claudeCode: "ready", codex: "weird", antigravity: "ready", agyConsent: "true", accounts: { "codex-2": "signedOut" } });
    expect([readiness(st, "claudeCode"), readiness(st, "codex"), readiness(st, "antigravityGemini"), readiness(st, "codex@codex-2"), readiness(st, "codex@codex-3")]).toEqual(["ready", "no", "ready", "signedOut", "no"]);
    expect(st?.agyConsent).toBe(false);
    expect(readiness(null, "claudeCode")).toBe("no");
  });
});

describe("pressing start", () => {
  it("sends one start_now for a double press and disables the button while busy", async () => {
    const r = rig();
    void r.s.start("claudeCode", "Claude Code");
    void r.s.start("claudeCode", "Claude Code");
    expect(r.starts()).toEqual([{ name: "start_now", args: { target: "claudeCode" } }]);
    const info = r.s.info("claudeCode", "Claude Code")!;
    expect(info).toMatchObject({ kind: "busy", short: "Starting…", full: "Claude Code: Starting…" });
    expect(startButtonHtml(info)).toContain(" disabled");
    // Busy never runs out by time.
    r.advance(FAIL_SHOW_MS * 2);
    expect(r.s.message("claudeCode")?.kind).toBe("busy");
  });

  it.each([
    ["ok", { outcome: "ok", reason: null, model: null, code: null }, "ok", SHOW_MS, "Claude Code: Started", ""],
    ["ok after a model retry", { outcome: "ok", reason: "modelUnsupported", model: "small-2" }, "ok", SHOW_MS, "Claude Code: Started (started with small-2)", "started with small-2"],
    ["an exit", { outcome: "exit", reason: null, code: 3 }, "fail", FAIL_SHOW_MS, "Claude Code: Did not start (Claude Code stopped with code 3)", "Claude Code stopped with code 3"],
    ["a limit", { outcome: "exit", reason: "limit", code: 1 }, "fail", FAIL_SHOW_MS, "Claude Code: Did not start (the limit is used up)", "the limit is used up"],
    ["a not-ready", { outcome: "notReady" }, "fail", FAIL_SHOW_MS, "Claude Code: Did not start (Claude Code is not ready)", "Claude Code is not ready"],
    ["signed out", { outcome: "signedOut" }, "out", FAIL_SHOW_MS, "Sign in to Claude Code to start its window", "Sign in to Claude Code to start its window"],
  ])("keeps %s for its time, then redraws once it is gone", async (_what, answer, kind, ms, full, reason) => {
    const r = rig();
    const done = r.s.start("claudeCode", "Claude Code");
    r.pending[0]!.resolve(answer);
    await done;
    expect(r.s.info("claudeCode", "Claude Code")).toMatchObject({ kind, full, reason });
    expect(r.calls.filter((c) => c.name === "start_now_state").length).toBeGreaterThan(0);
    r.advance(ms - 1);
    expect(r.s.message("claudeCode")?.kind).toBe(kind);
    const before = r.redraws();
    r.advance(51);
    expect(r.s.message("claudeCode")).toBeNull();
    expect(r.redraws()).toBe(before + 1);
  });

  const base: StartInfo = { target: "codex", label: "Start Codex", out: false };
  it.each([
    ["no message", base, ""],
    ["busy: only the status, held back", { ...base, kind: "busy", short: "Starting…", reason: "" }, '<div class="start-reason" data-start-reason="codex" hidden><span class="start-short" hidden>Starting…</span></div>'],
    ["a failure without a reason", { ...base, kind: "fail", short: "Did not start", reason: "" }, '<div class="start-reason" data-start-reason="codex" hidden><span class="start-short" hidden>Did not start</span></div>'],
    ["a failure with its reason", { ...base, kind: "fail", short: "Did not start", reason: "a <b>" }, '<div class="start-reason" data-start-reason="codex"><span class="start-short" hidden>Did not start · </span><span class="start-why">a &lt;b&gt;</span></div>'],
  ] as const)("draws the reason line for %s, with the status ready to move in", (_, info, html) => {
    expect(startReasonHtml(info as StartInfo)).toBe(html);
    if (info !== base) expect(startButtonHtml(info as StartInfo)).toContain('<span class="start-status" data-status-of="codex">');
  });

  it("shows a rejection as a failure without a reason; busy and needsConsent clear the message", async () => {
    const r = rig();
    const a = r.s.start("claudeCode", "Claude Code");
    r.pending[0]!.reject(new Error("boom"));
    await a;
    expect(r.s.info("claudeCode", "Claude Code")).toMatchObject({ kind: "fail", short: "Did not start", reason: "" });
    r.advance(FAIL_SHOW_MS + 100);
    const b = r.s.start("claudeCode", "Claude Code");
    r.pending[1]!.resolve({ outcome: "busy" });
    await b;
    expect(r.s.message("claudeCode")).toBeNull();
    const c = r.s.start("antigravityGemini", "Antigravity: Gemini");
    expect(r.consents).toEqual(["antigravityGemini"]);
    await c;
  });

  it("sends nothing for Antigravity without consent and opens the consent view", async () => {
    const r = rig({ consent: false });
    await r.s.start("antigravityClaude", "Antigravity: Claude");
    expect(r.starts()).toEqual([]);
    expect(r.consents).toEqual(["antigravityClaude"]);
    const ok = rig({ consent: true });
    const done = ok.s.start("antigravityClaude", "Antigravity: Claude");
    ok.pending[0]!.resolve({ outcome: "needsConsent" });
    await done;
    expect(ok.starts()).toHaveLength(1);
    expect(ok.consents).toEqual(["antigravityClaude"]);
    expect(ok.s.message("antigravityClaude")).toBeNull();
  });

  it("answers a signed-out target with the out message without a call", async () => {
    const r = rig();
    await r.s.start("codex", "Codex");
    expect(r.starts()).toEqual([]);
    expect(r.s.info("codex", "Codex")).toMatchObject({ out: true, kind: "out", short: "Signed out", label: "Sign in to Codex to start its window" });
  });
});

describe("a new start-now state", () => {
  it("drops the messages of targets whose word or consent changed, keeps busy ones, redraws only on a change", async () => {
    const r = rig({ consent: true });
    for (const [i, target] of ["claudeCode", "claudeCode@claude-2", "antigravityGemini"].entries()) {
      const p = r.s.start(target, target);
      r.pending[i]!.resolve({ outcome: "ok" });
      await p;
    }
    void r.s.start("codex", "Codex"); // signed out: an out message
    const same = r.redraws();
    r.s.setState({ claudeCode: "ready", codex: "signedOut", antigravity: "ready", agyConsent: false, accounts: { "claude-2": "ready" } });
    expect(r.redraws()).toBe(same);
    r.s.setState({ claudeCode: "ready", codex: "signedOut", antigravity: "ready", agyConsent: true, accounts: { "claude-2": "signedOut" } });
    expect(r.redraws()).toBe(same + 1);
    expect([r.s.message("claudeCode")?.kind, r.s.message("claudeCode@claude-2"), r.s.message("antigravityGemini"), r.s.message("codex")?.kind]).toEqual(["ok", null, null, "out"]);
  });

  it("has no button for a no word or before any state", () => {
    const r = rig({ state: { claudeCode: "no", codex: "ready", antigravity: "no", agyConsent: false } });
    expect(r.s.info("claudeCode", "Claude Code")).toBeNull();
    expect(r.s.info("codex", "Codex")).toMatchObject({ target: "codex", label: "Start Codex's window now", out: false });
    expect(new StartNow({} as never).info("codex", "Codex")).toBeNull();
  });
});
