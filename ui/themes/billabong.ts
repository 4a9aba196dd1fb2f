// The bird world's water backdrop: a warm pond with ripples and grass along the bottom, in a day
// and a night tone, set as custom properties on the document root through the CSSOM.
export type Page = "panel" | "strip";

interface Palette {
  water: string;
  row: string;
  glow: string;
  ripple: string;
  foot: string;
  blade2: string;
  seam: string;
}

export const DAY: Palette = {
  water: "linear-gradient(180deg,#e3c47c 0%,#ead7a6 22%,#e4e1cc 46%,#c9dbd6 72%,#b6ccc6 100%)",
  row: "linear-gradient(90deg,#e6cb8a 0%,#e8dcb4 34%,#d6dfd4 70%,#c2d4cf 100%)",
  glow: "",
  ripple: "rgba(255,255,255,.6)",
  foot: "#6c6a37",
  blade2: "#8e8a50",
  seam: "#c9a24e",
};

export const NIGHT: Palette = {
  water: "linear-gradient(180deg,#2e2a22 0%,#1c2a2a 34%,#12262a 62%,#0b1b1f 100%)",
  row: "linear-gradient(90deg,#2b2a22 0%,#1d2a29 40%,#132528 75%,#0e1f22 100%)",
  glow: "radial-gradient(120% 55% at 50% 0%,rgba(150,98,44,.55),rgba(150,98,44,0) 70%),",
  ripple: "rgba(214,170,96,.20)",
  foot: "#060d0e",
  blade2: "#2c3b2f",
  seam: "#a07a3c",
};

const n = (v: number) => Number(v.toFixed(2));
const uri = (svg: string) => `url("data:image/svg+xml,${encodeURIComponent(svg)}")`;

function blade(x: number, h: number, b: number, lean: number, c1: number, c2: number, c2dx: number, c2dy: number, base: number): string {
  return `M${n(x)} ${h}Q${n(x + c1 * lean)} ${n(h - 0.6 * b)} ${n(x + lean)} ${n(h - b)}Q${n(x + c2 * lean + c2dx)} ${n(h - c2dy * b)} ${n(x + base)} ${h}Z`;
}

/** The grass strip of height h: back blades, front blades and a foot line, as an SVG. */
export function grassSvg(h: number, p: Palette): string {
  const k = h / 64;
  let back = "";
  for (let i = 0; i <= 45; i++) {
    const x = ((i * 211) % 400) + (i % 3) * 1.7;
    back += blade(x, h, (20 + ((i * 37) % 26)) * k, ((i * 13) % 17) - 8, 0.4, 0.4, 2.2, 0.55, 4.4);
  }
  let front = "";
  for (let i = 0; i <= 37; i++) {
    const x = (i * 157 + 23) % 400;
    front += blade(x, h, (12 + ((i * 29) % 20)) * k, ((i * 7) % 13) - 6, 0.5, 0.5, 2, 0.5, 4);
  }
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 400 ${h}" preserveAspectRatio="none">` +
    `<path fill="${p.blade2}" d="${back}"/><path fill="${p.foot}" d="${front}"/>` +
    `<rect x="0" y="${n(h - 1.5)}" width="400" height="1.5" fill="${p.foot}"/></svg>`
  );
}

/** The ripple tile, 260 × 200: seven pairs of short bowed strokes, softly blurred. */
export function rippleSvg(p: Palette): string {
  let d = "";
  const bow = (x: number, y: number, w: number, up: number) => `M${n(x)} ${n(y)}q${n(w / 2)} ${n(-up)} ${n(w)} 0`;
  for (let i = 0; i <= 6; i++) {
    const y = 14 + 27 * i + (i % 2) * 6;
    const x = (97 * i) % 200;
    const w = 30 + ((23 * i) % 44);
    d += bow(x, y, w, 2.2) + bow((x + 140) % 230, y + 11, w / 2, 1.6);
  }
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 260 200" width="260" height="200">` +
    `<filter id="r"><feGaussianBlur stdDeviation="0.6"/></filter>` +
    `<path d="${d}" fill="none" stroke="${p.ripple}" stroke-width="1.4" stroke-linecap="round" filter="url(#r)"/></svg>`
  );
}

export function panelSurface(p: Palette): string {
  return `${uri(rippleSvg(p))} 0 30%/260px 200px repeat,${p.glow}${p.water}`;
}

// The stacked meter's grass: the page keeps this much room under the last row, so no text or
// button stands in it.
export const STACK_GRASS_PX = 24;

export function stackSurface(p: Palette): string {
  return `${uri(grassSvg(STACK_GRASS_PX, p))} 0 100%/400px ${STACK_GRASS_PX}px repeat-x,${panelSurface(p)}`;
}

/** The custom properties for a page in a tone. */
export function billabongTokens(page: Page, dark: boolean): Record<string, string> {
  const p = dark ? NIGHT : DAY;
  const pick = (day: string, night: string) => (dark ? night : day);
  const sheen = pick("rgba(255,255,255,.6)", "rgba(255,255,255,.06)");
  if (page === "strip") {
    return {
      "--sbg": pick("rgba(252,249,242,.52)", "rgba(18,23,23,.40)"),
      "--sfg": pick("#1f2421", "#eef0ec"),
      "--sline": pick("rgba(31,36,33,.16)", "rgba(238,240,236,.2)"),
      "--sbtn": pick("rgba(31,36,33,.08)", "rgba(238,240,236,.12)"),
      "--sbtnh": pick("rgba(31,36,33,.16)", "rgba(238,240,236,.24)"),
      "--sedge": pick("rgba(110,90,50,.32)", "rgba(200,170,110,.30)"),
      "--sheen": sheen,
      "--bb-stack": stackSurface(p),
      "--bb-grass": `${STACK_GRASS_PX}px`,
      "--bb-row": p.row,
      "--bb-seam": p.seam,
    };
  }
  return {
    "--bg": pick("#f4f1ea", "#171c1c"),
    "--t": pick("#1f2421", "#eef0ec"),
    "--m": pick("#545c55", "#aab4ae"),
    "--b": pick("rgba(31,36,33,.13)", "rgba(238,240,236,.12)"),
    "--card": pick("rgba(255,252,244,.74)", "rgba(20,25,25,.70)"),
    "--track": pick("#ddd8cc", "#353e3c"),
    "--on-wall": pick("#1f2421", "#eef0ec"),
    "--wall-m": pick("#3d443e", "#c9d0cb"),
    "--shade": pick("rgba(255,255,255,0)", "rgba(4,8,8,.18)"),
    "--sheen": sheen,
    "--edge": pick("rgba(60,50,30,.16)", "rgba(238,240,236,.11)"),
    "--lift": pick("0 1px 2px rgba(20,16,8,.16),0 8px 18px -8px rgba(20,16,8,.34)", "0 1px 2px rgba(0,0,0,.3),0 8px 18px -8px rgba(0,0,0,.55)"),
    "--frost": pick("blur(6px) brightness(1.06)", "blur(6px) brightness(.96)"),
    "--bb-surf": panelSurface(p),
    "--bb-seam": p.seam,
    "--bb-bar": pick("rgba(255,252,244,.55)", "rgba(10,14,14,.45)"),
    "--bb-foot": p.foot,
    "--bb-foot-ink": pick("#fffbea", "#eef0ec"),
    "--bb-blades": uri(grassSvg(16, p)),
    "color-scheme": pick("light", "dark"),
  };
}

/** What the backdrop needs of the page. */
export interface BackdropHost {
  root: { style: { setProperty(k: string, v: string): void; removeProperty(k: string): void }; setAttribute(k: string, v: string): void; removeAttribute(k: string): void; getAttribute(k: string): string | null };
  systemDark(): boolean;
  // Calls back when data-theme on the root or the system's preference changes.
  watch(changed: () => void): () => void;
}

export class Billabong {
  private set: string[] = [];
  private on = true;
  private stopWatch: (() => void) | null = null;

  constructor(private readonly page: Page, private readonly host: BackdropHost) {}

  start(): void {
    if (this.stopWatch) return;
    this.stopWatch = this.host.watch(() => this.apply());
    this.apply();
  }

  dark(): boolean {
    const set = this.host.root.getAttribute("data-theme");
    return set === "dark" ? true : set === "light" ? false : this.host.systemDark();
  }

  // The settings view shows the plain panel.
  view(on: boolean): void {
    this.on = on;
    this.apply();
  }

  apply(): void {
    const { root } = this.host;
    for (const k of this.set) root.style.removeProperty(k);
    this.set = [];
    if (!this.on) {
      root.removeAttribute("data-backdrop");
      return;
    }
    root.setAttribute("data-backdrop", "billabong");
    for (const [k, v] of Object.entries(billabongTokens(this.page, this.dark()))) {
      root.style.setProperty(k, v);
      this.set.push(k);
    }
  }
}

let current: Billabong | null = null;

/** Once per page: the backdrop follows data-theme and the system's preference from now on. */
export function initBillabong(page: Page): Billabong {
  if (current) return current;
  const root = document.documentElement;
  const query = window.matchMedia?.("(prefers-color-scheme: dark)");
  current = new Billabong(page, {
    root,
    systemDark: () => !!query?.matches,
    watch: (changed) => {
      const seen = new MutationObserver(changed);
      seen.observe(root, { attributes: true, attributeFilter: ["data-theme"] });
      query?.addEventListener?.("change", changed);
      return () => {
        seen.disconnect();
        query?.removeEventListener?.("change", changed);
      };
    },
  });
  current.start();
  return current;
}

export function billabongView(on: boolean): void {
  current?.view(on);
}
