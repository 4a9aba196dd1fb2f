// Bundles the two pages into dist/: main.js, strip.js, app.css and the two html files, which the
// desktop build embeds. Minified, no source maps: the asset table serves these bytes as they are.
import { build } from "esbuild";
import { copyFile, mkdir, rm } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const ui = join(root, "ui");
const dist = join(root, "dist");

await rm(dist, { recursive: true, force: true });
await mkdir(dist, { recursive: true });
await build({
  entryPoints: { main: join(ui, "main.ts"), strip: join(ui, "strip.ts"), app: join(ui, "app.css") },
  outdir: dist,
  bundle: true,
  minify: true,
  format: "iife",
  target: ["chrome100"],
  legalComments: "none",
  logLevel: "warning",
});
for (const page of ["index.html", "strip.html"]) await copyFile(join(ui, page), join(dist, page));
