import { beforeEach, describe, expect, it } from "vitest";
import { whyText } from "./startWhy";
import { setLanguage } from "./strings";

beforeEach(() => setLanguage("en"));

describe("the reason of a start result", () => {
  it.each([
    [{ outcome: "ok" }, ""],
    [{ outcome: "ok", reason: "modelUnsupported" }, ""],
    [{ outcome: "ok", reason: "modelUnsupported", model: "haiku" }, "started with haiku"],
    [{ outcome: "exit", reason: "modelUnsupported" }, "the model is not available on your plan"],
    [{ outcome: "exit", reason: "signedOut" }, "Codex is signed out"],
    [{ outcome: "timeout", reason: "limit" }, "the limit is used up"],
    [{ outcome: "exit", reason: "network" }, "no connection"],
    [{ outcome: "timeout" }, "Codex did not answer in time"],
    [{ outcome: "exit", code: 2 }, "Codex stopped with code 2"],
    [{ outcome: "exit" }, "Codex stopped with code -1"],
    [{ outcome: "noStart" }, "Codex could not be run"],
    [{ outcome: "notReady" }, "Codex is not ready"],
    [{ outcome: "somethingNew" }, "Codex is not ready"],
  ])("%j reads %j", (r, want) => expect(whyText(r, "Codex")).toBe(want));
});
