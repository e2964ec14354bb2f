import { defineConfig } from "vitest/config";

export default defineConfig({
  base: "/",
  server: { port: 1430, strictPort: true },
  build: { outDir: "dist", assetsInlineLimit: 0, target: "es2022" },
  // A minute for a test: the page's slowest, 0.4 s on a quiet machine, took
  // 8 s with every core busy.
  test: { include: ["src/**/*.test.ts"], environment: "node", testTimeout: 60000 },
});
