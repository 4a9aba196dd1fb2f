// Bundles the two pages into dist/: main.js, strip.js, app.css and the two html files, which the
// desktop build embeds. Minified, no source maps: the asset table serves these bytes as they are.
import { build } from "esbuild";
import { mkdir, readFile, readdir, rm, writeFile } from "node:fs/promises";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const ui = join(root, "ui");
const dist = join(root, "dist");

const result = await build({
  entryPoints: { main: join(ui, "main.ts"), strip: join(ui, "strip.ts"), app: join(ui, "app.css") },
  outdir: dist,
  bundle: true,
  minify: true,
  format: "iife",
  target: ["chrome100"],
  legalComments: "none",
  logLevel: "warning",
  write: false,
});
const outputs = new Map(result.outputFiles.map((f) => [basename(f.path), Buffer.from(f.contents)]));
for (const page of ["index.html", "strip.html"]) outputs.set(page, await readFile(join(ui, page)));

// Files whose bytes did not change keep their times, so the desktop build does not embed again.
await mkdir(dist, { recursive: true });
for (const name of await readdir(dist)) {
  if (!outputs.has(name)) await rm(join(dist, name), { recursive: true, force: true });
}
for (const [name, bytes] of outputs) {
  const old = await readFile(join(dist, name)).catch(() => null);
  if (!old || !old.equals(bytes)) await writeFile(join(dist, name), bytes);
}
