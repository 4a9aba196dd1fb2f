// The strip page, kept to what the popover page needs of it: it follows "lang" and "theme" and
// shows the items it is sent. Its own drawing (rings, start buttons, the bird band) comes later.
import { emit, invoke, listen } from "./bridge";
import { catchErrors } from "./errorCatch";
import { esc } from "./escape";
import { setLanguage } from "./strings";
import { stripStartClick, stripStartHtml } from "./stripStart";
import { applyTheme } from "./theme";
import type { TrayItem } from "./types";

function draw(items: unknown): void {
  const list = Array.isArray(items) ? (items as TrayItem[]) : [];
  document.getElementById("items")!.innerHTML = list
    .map((i) => `<span class="sitem" title="${esc(i.tip ?? "")}">${esc(i.title)}${stripStartHtml(i.start)}</span>`)
    .join("");
}

catchErrors("strip");
setLanguage("auto");
void listen("lang", (code) => setLanguage(typeof code === "string" ? code : "auto"));
void listen("theme", (v) => applyTheme(v));
void listen("strip-items", draw);
document.querySelector("[data-theme-flip]")?.addEventListener("click", () => void emit("theme-flip"));
document.querySelector("[data-on-top]")?.addEventListener("click", () => void emit("on-top-flip"));
document.querySelector("[data-layout]")?.addEventListener("click", () => void emit("layout-flip"));
document.querySelector("[data-open]")?.addEventListener("click", () => void invoke("strip_show_panel").catch(() => null));
document.addEventListener("click", (e) => stripStartClick(e.target as Element, (name, p) => void emit(name, p)));
void invoke("strip_items").then(draw).catch(() => null);
