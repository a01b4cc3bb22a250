import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  build: {
    outDir: "../dist",
    emptyOutDir: true,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    // Each test file renders the page in a jsdom of its own, the files side by side: on a busy
    // machine a file's first render alone can take most of the default 5 s.
    testTimeout: 30_000,
  },
});
