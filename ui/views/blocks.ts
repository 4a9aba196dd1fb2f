// Frames and small controls of the settings view. Every text handed in here is plain text and is
// escaped here; only the `inner` HTML of a block is taken as markup.
import { esc } from "../escape";
// The views' own texts join the page's tables before any of them is looked up.

const svg = (body: string) =>
  `<svg class="sb-icon" viewBox="0 0 16 16" width="16" height="16" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${body}</svg>`;

const ICONS: Record<string, string> = {
  menubar: svg('<rect x="1.5" y="2.5" width="13" height="10" rx="1.5"/><path d="M1.5 5.5h13M11 4h2"/>'),
  meter: svg('<rect x="1.5" y="2.5" width="13" height="11" rx="1.5"/><path d="M5 11V8M8 11V5.5M11 11V7"/>'),
  world: svg('<circle cx="5" cy="5" r="1.3"/><circle cx="11" cy="5" r="1.3"/><circle cx="3" cy="8.5" r="1.2"/><circle cx="13" cy="8.5" r="1.2"/><path d="M5.5 12.5c0-2 1.2-3.5 2.5-3.5s2.5 1.5 2.5 3.5c0 1-5 1-5 0z"/>'),
  limits: svg('<path d="M2 4h12M2 8h12M2 12h12"/><path d="M2 4h8M2 8h5M2 12h10" stroke-width="2.5"/>'),
  autostart: svg('<circle cx="8" cy="8" r="6.5"/><path d="M6.5 5.5v5l4-2.5z"/>'),
  alerts: svg('<path d="M4 11V7a4 4 0 0 1 8 0v4l1.5 1.5h-11zM6.5 14h3"/>'),
  phonelink: svg('<rect x="4.5" y="1.5" width="6" height="13" rx="1.5"/><path d="M12.5 5.5a3 3 0 0 1 0 5M14 4a5 5 0 0 1 0 8"/>'),
  phone: svg('<rect x="4.5" y="1.5" width="7" height="13" rx="1.5"/><path d="M7 12.5h2"/>'),
  general: svg('<path d="M2 5h12M2 11h12"/><circle cx="5.5" cy="5" r="1.6"/><circle cx="10.5" cy="11" r="1.6"/>'),
  sources: svg('<path d="M8 2 2 5l6 3 6-3zM2 8l6 3 6-3M2 11l6 3 6-3"/>'),
  accounts: svg('<circle cx="8" cy="5.5" r="3"/><path d="M2.5 14.5c.7-3 2.9-4.5 5.5-4.5s4.8 1.5 5.5 4.5"/>'),
  about: svg('<circle cx="8" cy="8" r="6.5"/><path d="M8 7.5v4M8 5v.5"/>'),
};

export function blockIcon(key: string): string {
  return ICONS[key] ?? "";
}

/** The heading row of a block: icon, an h3 with the id "sb-<key>", and an optional badge. */
export function blockHead(key: string, title: string, badge = ""): string {
  return `<div class="sb-head">${blockIcon(key)}<h3 id="sb-${esc(key)}">${esc(title)}</h3>${badge ? `<span class="badge">${esc(badge)}</span>` : ""}</div>`;
}

/** A section labelled by its heading, or nothing when the block has no content. */
export function block(key: string, title: string, inner: string): string {
  if (!inner.trim()) return "";
  return `<section class="tool sb" data-block="${esc(key)}" aria-labelledby="sb-${esc(key)}">${blockHead(key, title)}${inner}</section>`;
}

type Attrs = Record<string, string | number | boolean | null | undefined>;

function attrs(a: Attrs): string {
  let out = "";
  for (const [k, v] of Object.entries(a)) {
    if (v === false || v === null || v === undefined) continue;
    out += v === true ? ` ${k}` : ` ${k}="${esc(v)}"`;
  }
  return out;
}

/** A switch: a checkbox with the switch role; `data` names what it changes. */
export function toggle(label: string, on: boolean, data: Attrs, opts: { disabled?: boolean; help?: string } = {}): string {
  return (
    `<label class="sw"><input type="checkbox" role="switch"${attrs({ ...data, checked: on, disabled: opts.disabled })}>` +
    `<span>${esc(label)}</span></label>` +
    (opts.help ? `<p class="help">${esc(opts.help)}</p>` : "")
  );
}

export function box(label: string, on: boolean, data: Attrs, disabled = false): string {
  return `<label class="box"><input type="checkbox"${attrs({ ...data, checked: on, disabled })}><span>${esc(label)}</span></label>`;
}

export function chip(label: string, pressed: boolean, data: Attrs): string {
  return `<button type="button" class="chip"${attrs({ ...data, "aria-pressed": pressed ? "true" : "false" })}>${esc(label)}</button>`;
}

export function button(label: string, data: Attrs, cls = ""): string {
  return `<button type="button"${cls ? ` class="${esc(cls)}"` : ""}${attrs(data)}>${esc(label)}</button>`;
}

export function para(text: string, cls = "help"): string {
  return text ? `<p class="${esc(cls)}">${esc(text)}</p>` : "";
}

/** A rejection from a command that a later part of the app has not bound yet. */
export function notAvailable(e: unknown): boolean {
  const m = e instanceof Error ? e.message : String(e ?? "");
  return / is not available yet$/.test(m);
}

export function reason(e: unknown): string {
  return e instanceof Error ? e.message : String(e ?? "");
}

/** True while the user is typing in a text field: focused, or holding a value not yet taken. */
export function typing(doc: Document | undefined = typeof document !== "undefined" ? document : undefined): boolean {
  if (!doc) return false;
  const a = doc.activeElement;
  if (a instanceof HTMLInputElement && (a.type === "text" || a.type === "password" || a.type === "search")) return true;
  if (a instanceof HTMLTextAreaElement) return true;
  return Array.from(doc.querySelectorAll<HTMLInputElement>("input[type=password], input[type=text]")).some((i) => i.value !== i.defaultValue);
}
