// Light, dark or following the system; the popover page owns the setting.
export const THEMES = ["auto", "light", "dark"] as const;
export type Theme = (typeof THEMES)[number];

export function asTheme(v: unknown): Theme {
  return v === "light" || v === "dark" ? v : "auto";
}

export function applyTheme(v: unknown): void {
  const theme = asTheme(v);
  if (theme === "auto") document.documentElement.removeAttribute("data-theme");
  else document.documentElement.setAttribute("data-theme", theme);
}

export function isDark(): boolean {
  const set = document.documentElement.getAttribute("data-theme");
  if (set === "dark") return true;
  if (set === "light") return false;
  return typeof matchMedia === "function" && matchMedia("(prefers-color-scheme: dark)").matches;
}

export function flipped(): Theme {
  return isDark() ? "light" : "dark";
}

const svg = (body: string) =>
  `<svg viewBox="0 0 16 16" width="16" height="16" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${body}</svg>`;

const SUN = svg('<circle cx="8" cy="8" r="2.8"/><path d="M8 1.2v1.6M8 13.2v1.6M1.2 8h1.6M13.2 8h1.6M3.2 3.2l1.1 1.1M11.7 11.7l1.1 1.1M3.2 12.8l1.1-1.1M11.7 4.3l1.1-1.1"/>');
const MOON = svg('<path d="M13.5 9.6A5.6 5.6 0 0 1 6.4 2.5a5.6 5.6 0 1 0 7.1 7.1z"/>');
const PIN_ON = svg('<path d="M5.5 2h5l-1 4 2.5 2.5h-8L6.5 6z" fill="currentColor"/><path d="M8 8.5V14"/>');
const PIN_OFF = svg('<path d="M5.5 2h5l-1 4 2.5 2.5h-8L6.5 6z"/><path d="M8 8.5V14"/>');
const STACK = svg('<rect x="4.5" y="1.5" width="7" height="13" rx="2"/><path d="M4.5 6h7M4.5 10h7"/>');
const ROW = svg('<rect x="1.5" y="5" width="13" height="6" rx="3"/><path d="M6 5v6M10 5v6"/>');

// Each shows what a press switches to, except the pin, which shows the state.
export function flipIcon(): string {
  return isDark() ? SUN : MOON;
}

export function topIcon(on: boolean): string {
  return on ? PIN_ON : PIN_OFF;
}

export function layoutIcon(stacked: boolean): string {
  return stacked ? ROW : STACK;
}
