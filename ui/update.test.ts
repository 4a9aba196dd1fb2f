import { beforeEach, describe, expect, it } from "vitest";
import { autoCheck, installUpdate, manualCheck, resetUpdateMemory, updateLineShown, updateNewer, updateText } from "./update";

beforeEach(() => resetUpdateMemory());

function native(answers: Record<string, unknown>) {
  const calls: Array<{ name: string; args?: Record<string, unknown> }> = [];
  const invoke = async (name: string, args?: Record<string, unknown>) => {
    calls.push({ name, args });
    const a = answers[name];
    if (a instanceof Error) throw a;
    return a;
  };
  return { calls, invoke };
}

describe("the update state", () => {
  it("announces a new version once per page life and offers it to both views", async () => {
    const { calls, invoke } = native({ check_update: { newer: true, latest: "1.3.0" }, notify: null });
    let redraws = 0;
    await autoCheck(invoke, () => redraws++);
    await autoCheck(invoke, () => redraws++);
    expect(calls.filter((c) => c.name === "notify").map((c) => c.args)).toEqual([{ title: "Brimwick Aviary", body: expect.stringContaining("1.3.0") }]);
    expect(redraws).toBe(1);
    expect([updateText(), updateNewer(), updateLineShown()]).toEqual(["Version 1.3.0 is available.", true, true]);
  });

  it("shows the install running, then its failure, in the one line", async () => {
    const { invoke } = native({ check_update: { newer: true, latest: "1.3.0" }, install_update: new Error("download failed") });
    await manualCheck(invoke, "1.2.0", () => {});
    const seen: string[] = [];
    await installUpdate(invoke, () => seen.push(`${updateText()}|${updateNewer()}`));
    expect(seen).toEqual(["Updating…|false", "The update could not be installed.|false"]);
    expect(updateLineShown()).toBe(true);
    // A later check starts over.
    await manualCheck(native({ check_update: { newer: false, current: "1.2.0" } }).invoke, "1.2.0", () => {});
    expect([updateText(), updateLineShown()]).toEqual(["You have the latest version (1.2.0).", false]);
  });

  it.each([
    [{ noBuild: true }, "There is no update for this system yet."],
    [new Error("network down"), "Could not check for updates."],
    [{ newer: false }, "You have the latest version (1.2.0)."],
  ])("tells the manual check's outcome %#", async (answer, text) => {
    await manualCheck(native({ check_update: answer }).invoke, "1.2.0", () => {});
    expect(updateText()).toBe(text);
    expect(updateLineShown()).toBe(false);
  });
});
