import { defineConfig } from "vitest/config";

export default defineConfig({
  base: "/",
  server: { port: 1430, strictPort: true },
  build: { outDir: "dist", assetsInlineLimit: 0, target: "es2022" },
  test: { include: ["src/**/*.test.ts"], environment: "node" },
});
