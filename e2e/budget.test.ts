// The waits of a page test end by the test's shared deadline, inside vitest's budget for it.
import type { Page } from "playwright-core";
import { afterAll, describe, expect, it } from "vitest";
import { TEST_BUDGET_MS, WAIT_MS } from "./budget";
import { deadlineIn, openStrip, pageSuite } from "./page";

const suite = pageSuite();

describe("a page test's budget", () => {
  it("lies beyond the deadline its waits share", () => {
    expect(TEST_BUDGET_MS).toBeGreaterThan(WAIT_MS);
  });

  it("ends a wait that never holds at the deadline, with the wait's own error", async () => {
    const p = await openStrip(suite.browser(), suite.url(), { strip_items: [] });
    try {
      deadlineIn(1_000);
      const started = Date.now();
      const failed = await p.waitForFunction(() => false).catch((e: Error) => e);
      expect((failed as Error).name).toBe("TimeoutError");
      expect(Date.now() - started).toBeLessThan(TEST_BUDGET_MS - WAIT_MS);
    } finally {
      await p.close();
    }
  });
});

describe("a page kept from one test to the next", () => {
  let kept: Page;
  afterAll(async () => kept?.close());

  it("is opened by a test that uses up its deadline", async () => {
    kept = await openStrip(suite.browser(), suite.url(), { strip_items: [] });
    deadlineIn(1);
  });

  it("waits the next test's whole minute from its first call", async () => {
    await kept.waitForFunction(() => {
      const w = window as unknown as { __since?: number };
      w.__since ??= performance.now();
      return performance.now() - w.__since > 300;
    });
  });
});
