// Imports between the page's parts point one way. A part is a folder directly under ui/ or a
// module directly in ui/; type-only and side-effect imports count, as they tie the parts too.
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, sep } from "node:path";
import { describe, expect, it } from "vitest";

const UI = import.meta.dirname;

function modules(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return name === "testdata" ? [] : modules(path);
    return path.endsWith(".ts") && !path.endsWith(".test.ts") ? [path] : [];
  });
}

const partOf = (file: string) => {
  const [first, ...rest] = relative(UI, file).split(sep);
  return rest.length ? `${first}/` : first!;
};

/** Edges between parts, each with one import that makes it. */
function partEdges(files: string[]): Map<string, Map<string, string>> {
  const edges = new Map<string, Map<string, string>>();
  for (const file of files) {
    for (const m of readFileSync(file, "utf8").matchAll(/(?:^|\n)\s*(?:import|export)\b[^;'"]*?["'](\.[^"']*)["']/g)) {
      const base = join(dirname(file), m[1]!);
      const target = [`${base}.ts`, join(base, "index.ts"), base].find((p) => existsSync(p) && statSync(p).isFile());
      if (!target || partOf(target) === partOf(file)) continue;
      const out = edges.get(partOf(file)) ?? new Map<string, string>();
      out.set(partOf(target), `${relative(UI, file)} imports ${relative(UI, target)}`);
      edges.set(partOf(file), out);
    }
  }
  return edges;
}

/** The groups of parts that import each other, round about, with the imports that close them. */
function cycles(edges: Map<string, Map<string, string>>): string[][] {
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const found: string[][] = [];
  const visit = (v: string) => {
    index.set(v, index.size);
    low.set(v, index.get(v)!);
    stack.push(v);
    for (const w of edges.get(v)?.keys() ?? []) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v)!, low.get(w)!));
      } else if (stack.includes(w)) low.set(v, Math.min(low.get(v)!, index.get(w)!));
    }
    if (low.get(v) !== index.get(v)) return;
    const group = stack.splice(stack.indexOf(v));
    if (group.length > 1) found.push(group.flatMap((a) => [...(edges.get(a) ?? [])].filter(([b]) => group.includes(b)).map(([, why]) => why)).sort());
  };
  for (const v of edges.keys()) if (!index.has(v)) visit(v);
  return found;
}

describe("the page's imports", () => {
  it("form no cycle between its folders and modules", () => {
    expect(cycles(partEdges(modules(UI)))).toEqual([]);
  });

  it("would name the imports of a cycle", () => {
    const edges = new Map([
      ["strings.ts", new Map([["locales/", "strings.ts imports locales/en.ts"]])],
      ["locales/", new Map([["strings.ts", "locales/settings/index.ts imports strings.ts"]])],
      ["main.ts", new Map([["strings.ts", "main.ts imports strings.ts"]])],
    ]);
    expect(cycles(edges)).toEqual([["locales/settings/index.ts imports strings.ts", "strings.ts imports locales/en.ts"]]);
  });
});
