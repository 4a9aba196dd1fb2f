import { beforeEach, describe, expect, it } from "vitest";
import { cleanTopic, newTopic, pushBlock, resetPushMemory, topicLinks } from "./pushBlock";
import { fakeContext } from "./fakeContext";

beforeEach(() => resetPushMemory());

describe("the push channel", () => {
  it.each([
    ["  limits-abc  ", "limits-abc"],
    ["https://ntfy.sh/limits-abc", "limits-abc"],
    ["HTTP://NTFY.SH/Limits_2", "Limits_2"],
    ["https://example.com/limits", "httpsexamplecomlimits"],
    ["my topic/with?odd&chars<b>", "mytopicwithoddcharsb"],
    ["https://ntfy.sh/https://ntfy.sh/x", "httpsntfyshx"],
    [`https://ntfy.sh/${"x".repeat(200)}`, "x".repeat(200)],
    ["", ""],
  ])("cleans the typed %j to %j", (typed, want) => {
    expect(cleanTopic(typed)).toBe(want);
  });

  it("makes limits- and 20 lower-case hex digits from 10 random bytes", () => {
    const seen: number[] = [];
    const topic = newTopic((n) => {
      seen.push(n);
      return Uint8Array.from({ length: n }, (_, i) => (i === 0 ? 0 : 0xa0 + i));
    });
    expect(seen).toEqual([10]);
    expect(topic).toBe("limits-00a1a2a3a4a5a6a7a8a9");
    expect(newTopic()).toMatch(/^limits-[0-9a-f]{20}$/);
    expect(newTopic()).not.toBe(newTopic());
  });

  it("links the channel for the app and the web", () => {
    expect(topicLinks("limits-1")).toEqual({ android: "ntfy://ntfy.sh/limits-1?display=Brimwick%20Aviary", web: "https://ntfy.sh/limits-1" });
  });

  it("opens the store codes while no channel is set and shows the channel codes once one is", () => {
    const { ctx } = fakeContext();
    const none = pushBlock(ctx);
    expect(none).toMatch(/data-qr-section="stores" open/);
    expect(none).not.toContain('data-qr-section="topic"');
    expect(none).toMatch(/data-push-test disabled/);
    expect(none.match(/<svg/g)).toHaveLength(2);
    ctx.store.settings.ntfyTopic = "limits-1";
    const set = pushBlock(ctx);
    expect(set).not.toMatch(/data-qr-section="stores" open/);
    expect(set).toMatch(/data-qr-section="topic" open/);
    expect(set.match(/<svg/g)).toHaveLength(4);
    expect(set).not.toMatch(/data-push-test disabled/);
  });
});
