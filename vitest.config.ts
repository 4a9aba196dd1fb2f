import { defineConfig } from "vitest/config";

// The pure page modules; the Chromium page tests have their own config in e2e/.
export default defineConfig({
  test: {
    include: ["ui/**/*.test.ts", "assets/**/*.test.ts"],
    environment: "node",
  },
});
