// The settings view: its blocks in their fixed order and what each control changes.
import { esc } from "../escape";
import { visibleGroups } from "../groups";
import type { LimitGroup } from "../quota/model";
import { phoneLinkInner } from "../phoneLink";
import { ALERT_LEVELS, get, ids } from "../settings/document";
import { APP_NAME, currentLocale, LANGUAGES, t } from "../strings";
import { THEMES } from "../theme";
import { TRAY_MAX, stripGroups } from "../trayItems";
import { refreshStarter, resetStarterMemory, starterBlock, starterChange, starterClick } from "./autoStarter";
import { accountsBlock, accountsChange, accountsClick, hasExtraAccounts, labelOfAccount, refreshAccounts } from "./accountsView";
import { block, box, button, chip, notAvailable, para, toggle } from "./blocks";
import { quiet, type PageContext } from "./context";
import { sourcesBlock, sourcesChange, sourcesClick, sourcesKey } from "./sourcesSettings";
import { manualCheck, updateNewer, updateNotes, updateRefusal, updateText } from "../update";
import { pushBlock, pushChange, pushClick } from "./pushBlock";

const MAKER = "Brimwick";

// What the view remembers between drawings; lives as long as the page.
const mem = {
  launchAtLogin: null as boolean | null,
  launchNote: false,
  phone: null as Record<string, unknown> | null,
  langOpen: false,
  notifySent: false,
};

export function resetSettingsMemory(): void {
  resetStarterMemory();
  Object.assign(mem, { launchAtLogin: null, launchNote: false, phone: null, langOpen: false, notifySent: false });
}

export function launchAtLogin(): boolean | null {
  return mem.launchAtLogin;
}

async function readLaunchAtLogin(ctx: PageContext): Promise<void> {
  try {
    mem.launchAtLogin = (await ctx.invoke("autostart_get")) === true;
    mem.launchNote = false;
  } catch (e) {
    if (notAvailable(e)) mem.launchNote = true;
  }
}

/** The launch-at-login switch: on a rejection it shows what the system reports. */
export async function setLaunchAtLogin(ctx: PageContext, on: boolean): Promise<void> {
  try {
    await ctx.invoke("autostart_set", { on });
    mem.launchAtLogin = on;
  } catch (e) {
    if (notAvailable(e)) mem.launchNote = true;
    await readLaunchAtLogin(ctx);
  }
  ctx.redraw();
}

/** Opening the view: the starter state, the accounts, the phone state and autostart_get. */
export function openSettings(ctx: PageContext): void {
  mem.langOpen = false;
  void readLaunchAtLogin(ctx).then(() => ctx.redraw());
  void refreshStarter(ctx);
  void refreshAccounts(ctx);
  void refreshPhone(ctx);
}

/** phone_state; a redraw only when the answer changed. A failed call keeps the last state. */
export async function refreshPhone(ctx: PageContext): Promise<void> {
  const answer = await ctx.invoke("phone_state").catch(() => undefined);
  if (answer === undefined) return;
  const next = answer && typeof answer === "object" ? (answer as Record<string, unknown>) : null;
  if (JSON.stringify(next) === JSON.stringify(mem.phone)) return;
  mem.phone = next;
  ctx.redraw();
}

export function groupLabel(g: LimitGroup): string {
  return g.name ? `${g.tool}: ${g.name}` : g.tool;
}

/** The tray picker's ticked groups: bar entries that name a group, the first five. */
export function tickedForTray(bar: string[], groups: LimitGroup[]): string[] {
  const known = new Set(groups.map((g) => g.id));
  return bar.filter((id) => known.has(id)).slice(0, TRAY_MAX);
}

export function pickTray(bar: string[], groups: LimitGroup[], id: string, on: boolean): string[] {
  if (on) return [...bar.filter((x) => x !== id), id].slice(-TRAY_MAX);
  const ticked = new Set(tickedForTray(bar, groups));
  const known = new Set(groups.map((g) => g.id));
  return bar.filter((x) => x !== id && (known.has(x) || ticked.has(x)));
}

// The same rule the strip itself follows.
function stripShown(ctx: PageContext, groups: LimitGroup[]): string[] {
  const s = ctx.store.settings;
  return stripGroups(groups, visibleGroups(groups, s), s, ctx.stripLimit()).map((g) => g.id);
}

function taskbarBlock(ctx: PageContext, groups: LimitGroup[]): string {
  const s = ctx.store.settings;
  let inner = "";
  if (s.strip === true) inner += toggle(t("hideTray"), s.hideTray === true, { "data-set": "hideTray" });
  inner += toggle(t("dockIcon"), get<boolean>(s, "dock"), { "data-set": "dock" });
  if (!groups.length) return inner + para(t("barEmpty"));
  const ticked = tickedForTray(ids(s, "bar"), groups);
  inner += `<h4>${esc(t("barPick"))}</h4><div class="picks">`;
  for (const g of groups) {
    const on = ticked.includes(g.id);
    inner += box(groupLabel(g), on, { "data-bar-pick": g.id }, !on && ticked.length >= TRAY_MAX);
  }
  return inner + `</div>` + para(t("barMax"));
}

function meterBlock(ctx: PageContext, groups: LimitGroup[]): string {
  const s = ctx.store.settings;
  let inner = para(t("stripHelp")) + toggle(t("stripOn"), s.strip === true, { "data-set": "strip" });
  if (s.strip !== true) return inner;
  inner += toggle(t("stripVertical"), s.stripVertical === true, { "data-set": "stripVertical" });
  inner += toggle(t("stripWeekReset"), get<boolean>(s, "stripWeekReset"), { "data-set": "stripWeekReset" });
  const limit = ctx.stripLimit();
  if (limit < TRAY_MAX) inner += para(t("stripMaxSmall", { n: limit }));
  if (groups.length) {
    const shown = stripShown(ctx, groups);
    inner += `<h4>${esc(t("stripPick"))}</h4><div class="picks">`;
    for (const g of groups) {
      const on = shown.includes(g.id);
      inner += box(groupLabel(g), on, { "data-strip-pick": g.id }, !on && shown.length >= limit);
    }
    inner += `</div>`;
  }
  return inner;
}

function limitsBlock(ctx: PageContext, groups: LimitGroup[]): string {
  const s = ctx.store.settings;
  const hidden = ids(s, "hidden");
  let inner = groups.map((g) => box(groupLabel(g), !hidden.includes(g.id), { "data-limit": g.id })).join("");
  const resetAs = get<string>(s, "resetAs");
  inner += `<h4>${esc(t("resetAsTitle"))}</h4><div class="chips">` + chip(t("resetAsClock"), resetAs === "clock", { "data-reset-as": "clock" }) + chip(t("resetAsLeft"), resetAs === "left", { "data-reset-as": "left" }) + `</div>`;
  const name = get<string>(s, "codexName");
  inner += `<h4>${esc(t("codexNameTitle"))}</h4><div class="chips">` + chip("ChatGPT", name === "chatgpt", { "data-codex-name": "chatgpt" }) + chip("Codex", name === "codex", { "data-codex-name": "codex" }) + `</div>`;
  return inner + para(t("codexNameHelp"));
}

function alertsBlock(ctx: PageContext): string {
  const s = ctx.store.settings;
  const levels = Array.isArray(s.alerts) ? s.alerts : [];
  const fmt = new Intl.NumberFormat(currentLocale() ?? undefined, { style: "percent" });
  let inner = `<div class="picks">` + ALERT_LEVELS.map((l) => box(fmt.format(l / 100), levels.includes(l), { "data-alert": l })).join("") + `</div>`;
  inner += toggle(t("resetRemind"), get<boolean>(s, "resetRemind"), { "data-set": "resetRemind" }, { help: t("resetRemindHelp") });
  inner += button(t("testNotify"), { "data-test-notify": true }) + button(t("notifySettings"), { "data-link": "notifications" });
  if (mem.notifySent) inner += para(t("notifySent"), "msg") + para(t("notifyHelp"));
  return inner;
}

function generalBlock(ctx: PageContext): string {
  const s = ctx.store.settings;
  const theme = get<string>(s, "theme");
  let inner = `<h4>${esc(t("themeTitle"))}</h4><div class="chips">`;
  const names: Record<string, string> = { auto: "themeAuto", light: "themeLight", dark: "themeDark" };
  for (const th of THEMES) inner += chip(t(names[th]!), theme === th, { "data-theme-pick": th });
  inner += `</div>`;
  const lang = get<string>(s, "lang");
  const options = [{ code: "auto", name: t("langAuto") }, ...LANGUAGES];
  const chosen = options.find((o) => o.code === lang) ?? options[0]!;
  inner += `<h4>${esc(t("language"))}</h4>` + button(chosen.name, { "data-lang-menu": true, "aria-expanded": mem.langOpen ? "true" : "false" }, "menu-button");
  if (mem.langOpen) {
    inner += `<ul class="menu" role="listbox">` + options.map((o) => `<li>${button((o.code === lang ? "✓ " : "") + o.name, { "data-lang-pick": o.code, role: "option", "aria-selected": o.code === lang ? "true" : "false" })}</li>`).join("") + `</ul>`;
  }
  inner += toggle(t("launchAtLogin"), mem.launchAtLogin === true, { "data-launch": true }, { disabled: mem.launchNote });
  if (mem.launchNote) inner += para(t("notYetHere"), "note");
  return inner;
}

function aboutBlock(ctx: PageContext): string {
  const v = ctx.appVersion();
  let inner = `<p class="product"><b>${esc(APP_NAME)}</b> ${v ? esc(t("version", { v })) : ""}</p>`;
  // Only a build that can send error reports says it goes online for them.
  inner += para(t("madeBy", { name: MAKER })) + para(t(ctx.errorReportsAvailable() ? "localOnlyReports" : "localOnly")) + para(t("catsAi"));
  if (ctx.errorReportsAvailable()) inner += toggle(t("errorReports"), get<boolean>(ctx.store.settings, "errorReports"), { "data-set": "errorReports" }, { help: t("errorReportsHelp") });
  inner += button(t("website"), { "data-link": "website" }) + button(t("reportProblem"), { "data-link": "support" }) + button(t("checkUpdates"), { "data-check-update": true });
  inner += para(updateText(), "msg");
  if (updateRefusal()) inner += para(updateRefusal(), "msg");
  if (updateNotes()) inner += `<p class="help"><b>${esc(t("updateNotes"))}</b></p>` + para(updateNotes());
  if (updateNewer()) inner += button(t("updateNow"), { "data-update-now": true }) + para(t("updateRestarts"));
  if (ctx.quitAsked()) inner += `<p class="ask" data-quit-ask>${esc(t("quitAsk"))}</p>`;
  return inner;
}

const STAGE_NAMES: Record<string, "stageNature" | "stageWinterGarden"> = { loodus: "stageNature", talveaed: "stageWinterGarden" };

function worldBlock(ctx: PageContext): string {
  const w = ctx.world;
  if (!w) return "";
  const stages = w.stages();
  const shown = w.stage() ?? stages[0];
  const chips = stages.length >= 2
    ? `<h4>${esc(t("stageTitle"))}</h4><div class="chips">${stages.map((id) => chip(STAGE_NAMES[id] ? t(STAGE_NAMES[id]) : id, id === shown, { "data-stage": id })).join("")}</div>`
    : "";
  return chips + toggle(t("worldOn"), w.enabled(), { "data-world-on": true }) + toggle(t("worldSound"), w.soundEnabled(), { "data-world-sound": true });
}

/** The whole settings view below the drag bar: the scroll area and the footer, one part each. */
export function settingsViewParts(ctx: PageContext): [string, string] {
  const groups = ctx.groups();
  const blocks = [
    block("menubar", t("sbMenuBar"), taskbarBlock(ctx, groups)),
    block("meter", t("sbMeter"), meterBlock(ctx, groups)),
    block("world", t("lookWorld"), worldBlock(ctx)),
    block("limits", t("sbLimits"), groups.length ? limitsBlock(ctx, groups) : ""),
    starterBlock(ctx, {
      label: (id) => labelOfAccount(ctx, id),
      hasExtras: (base) => hasExtraAccounts(ctx, base === "codex" ? "codex" : "claude"),
      locale: currentLocale() ?? undefined,
    }),
    block("alerts", t("sbAlerts"), alertsBlock(ctx)),
    block("phonelink", t("phTitle"), phoneLinkInner(mem.phone)),
    block("phone", t("phoneTitle"), pushBlock(ctx)),
    block("general", t("sbGeneral"), generalBlock(ctx)),
    sourcesBlock(ctx),
    accountsBlock(ctx),
    block("about", t("about"), aboutBlock(ctx)),
  ];
  return [
    `<div id="scroll" class="settings"><h2 class="view-title">${esc(t("settings"))}</h2>${blocks.join("")}</div>`,
    `<footer id="foot">${button(t("back"), { "data-back": true })}${button(ctx.quitAsked() ? t("quitYes") : t("quit"), { "data-quit": true })}</footer>`,
  ];
}

async function testNotify(ctx: PageContext): Promise<void> {
  await quiet(ctx, "notify", { title: APP_NAME, body: t("testBody") });
  mem.notifySent = true;
  ctx.redraw();
}

/** A click in the settings view; true when it was handled here. */
export function settingsClick(ctx: PageContext, target: Element): boolean {
  if (sourcesClick(ctx, target) || accountsClick(ctx, target) || pushClick(ctx, target) || starterClick(ctx, target)) return true;
  const btn = target.closest("button");
  if (!btn) return false;
  const data = (k: string) => btn.getAttribute(k)!;
  const s = ctx.store.settings;
  if (btn.hasAttribute("data-reset-as")) {
    s.resetAs = data("data-reset-as") === "left" ? "left" : "clock";
    void ctx.store.save();
    ctx.redraw();
  } else if (btn.hasAttribute("data-codex-name")) {
    s.codexName = data("data-codex-name") === "codex" ? "codex" : "chatgpt";
    void ctx.store.save();
    ctx.redraw();
  } else if (btn.hasAttribute("data-theme-pick")) ctx.setTheme(data("data-theme-pick"));
  else if (btn.hasAttribute("data-stage")) {
    ctx.world?.setStage(data("data-stage"));
    ctx.redraw();
  } else if (btn.hasAttribute("data-lang-menu")) {
    mem.langOpen = !mem.langOpen;
    ctx.redraw();
  } else if (btn.hasAttribute("data-lang-pick")) {
    s.lang = data("data-lang-pick");
    mem.langOpen = false;
    ctx.applyLanguage();
    void ctx.store.save();
    ctx.redraw();
  } else if (btn.hasAttribute("data-test-notify")) void testNotify(ctx);
  else if (btn.hasAttribute("data-check-update")) void manualCheck(ctx.invoke, ctx.appVersion(), () => ctx.redraw());
  else if (btn.hasAttribute("data-link")) void quiet(ctx, "open_link", { what: data("data-link") });
  else return false;
  return true;
}

function setSwitch(ctx: PageContext, key: string, on: boolean): void {
  const s = ctx.store.settings;
  s[key] = on;
  switch (key) {
    case "strip":
      if (!on) s.hideTray = false;
      ctx.applyTray();
      void quiet(ctx, "strip_set", { on });
      break;
    case "stripVertical":
      void quiet(ctx, "strip_layout", { vertical: on });
      break;
    case "hideTray":
      ctx.applyTray();
      break;
    case "dock":
      void quiet(ctx, "set_dock", { on });
      break;
  }
  void ctx.store.save();
  if (key === "strip" || key === "stripVertical" || key === "hideTray") ctx.redraw();
}

/** A change of a box, switch or field in the settings view; true when it was handled here. */
export function settingsChange(ctx: PageContext, target: Element): boolean {
  if (sourcesChange(ctx, target) || accountsChange(ctx, target) || pushChange(ctx, target) || starterChange(ctx, target)) return true;
  if (!(target instanceof HTMLInputElement)) return false;
  const s = ctx.store.settings;
  const groups = ctx.groups();
  const attr = (k: string) => target.getAttribute(k)!;
  if (target.hasAttribute("data-set")) setSwitch(ctx, attr("data-set"), target.checked);
  else if (target.hasAttribute("data-world-on")) void ctx.world?.setEnabled(target.checked).then(() => ctx.redraw());
  else if (target.hasAttribute("data-world-sound")) ctx.world?.setSoundEnabled(target.checked);
  else if (target.hasAttribute("data-limit")) {
    const id = attr("data-limit");
    const hidden = ids(s, "hidden").filter((x) => x !== id);
    s.hidden = target.checked ? hidden : [...hidden, id];
    void ctx.store.save();
    ctx.redraw();
  } else if (target.hasAttribute("data-alert")) {
    const level = Number(attr("data-alert"));
    const levels = (Array.isArray(s.alerts) ? s.alerts : []).filter((x) => x !== level);
    s.alerts = target.checked ? [...levels, level].sort((a, b) => Number(a) - Number(b)) : levels;
    void ctx.store.save();
  } else if (target.hasAttribute("data-bar-pick")) {
    s.bar = pickTray(ids(s, "bar"), groups, attr("data-bar-pick"), target.checked);
    void ctx.store.save();
    ctx.redraw();
  } else if (target.hasAttribute("data-strip-pick")) {
    const id = attr("data-strip-pick");
    const shown = stripShown(ctx, groups).filter((x) => x !== id);
    s.stripBar = target.checked ? [...shown, id] : shown;
    void ctx.store.save();
    ctx.redraw();
  } else if (target.hasAttribute("data-launch")) void setLaunchAtLogin(ctx, target.checked);
  else return false;
  return true;
}

export function settingsKey(ctx: PageContext, e: KeyboardEvent): boolean {
  return sourcesKey(ctx, e);
}
