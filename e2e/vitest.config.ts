import { defineConfig } from "vitest/config";

// Page tests in Debian's Chromium against the built dist/; one browser per file.
export default defineConfig({
  test: {
    include: ["e2e/**/*.test.ts"],
    environment: "node",
    testTimeout: 30000,
    hookTimeout: 60000,
    fileParallelism: false,
  },
});
