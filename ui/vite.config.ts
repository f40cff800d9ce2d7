import { defineConfig, type Plugin } from "vitest/config";
import react from "@vitejs/plugin-react";
import { NOT_FOUND_PAGE } from "./src/notFoundPage.ts";

// The shell's lookup serves "/404" from "/404.html" and "/404/" from "/404/index.html".
function notFoundPage(): Plugin {
  return {
    name: "quorvane-not-found-page",
    generateBundle() {
      for (const fileName of ["404.html", "404/index.html"]) this.emitFile({ type: "asset", fileName, source: NOT_FOUND_PAGE });
    },
  };
}

export default defineConfig({
  plugins: [react(), notFoundPage()],
  // Relative asset paths: the page is served from the app scheme and from the test host alike.
  base: "./",
  build: { outDir: "dist", emptyOutDir: true, chunkSizeWarningLimit: 4096 },
  test: { environment: "node", include: ["src/**/*.test.ts", "src/**/*.test.tsx"] },
});
