import { defineConfig } from "vitest/config";
import { HOOK_BUDGET_MS, TEST_BUDGET_MS } from "./budget";

// Page tests in Debian's Chromium against the built dist/; one browser per file.
export default defineConfig({
  test: {
    include: ["e2e/**/*.test.ts"],
    environment: "node",
    testTimeout: TEST_BUDGET_MS,
    hookTimeout: HOOK_BUDGET_MS,
    fileParallelism: false,
  },
});
