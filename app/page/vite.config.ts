import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { availableParallelism } from "node:os";

// The native program embeds dist/ file by file and serves it from memory, so the
// build must stay one document, one script and one stylesheet under /assets/.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    cssCodeSplit: false,
    // The GTK web view of older distributions is about Safari 15.
    target: ["es2022", "safari15"],
    cssTarget: ["safari15"],
    modulePreload: { polyfill: false },
    assetsInlineLimit: Number.MAX_SAFE_INTEGER,
    reportCompressedSize: false,
    rolldownOptions: {
      output: { codeSplitting: false, assetFileNames: "assets/index-[hash][extname]" },
    },
  },
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/testing/setup.ts"],
    restoreMocks: true,
    // Dialog tests render and type a lot; on a machine shared with builds the 5 s
    // default is too tight, and one limit here beats one per test.
    testTimeout: 20_000,
    hookTimeout: 20_000,
    // A worker a processor: the default leaves one idle, half of a 2-core machine.
    maxWorkers: availableParallelism(),
  },
});
