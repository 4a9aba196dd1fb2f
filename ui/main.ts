// The popover page: keeps the settings, the last snapshot and the history, reacts to every
// "snapshot", sends the tray and strip items, runs the alerts, and draws the views.
import { emit, invoke, listen } from "./bridge";
import { AlertMemory, type Alert } from "./alerts";
import { catchErrors } from "./errorCatch";
import { patchChildren } from "./domPatch";
import { esc } from "./escape";
import { groupsOf, isOn, visibleGroups } from "./groups";
import { SOURCES } from "./providers/registry";
import { dropFuture, historyText, loadHistory, newPoints } from "./history";
import { initPanelSize } from "./panelSize";
import { clock, isOld, longKind, toQuotaState, type LimitGroup } from "./quota/model";
import { dueResets, pruneSeen } from "./resetRemind";
import { SettingsStore, defaults, ids, type Settings } from "./settings/document";
import { APP_NAME, currentLocale, effectiveLanguage, LANGUAGES, setLanguage, t } from "./strings";
import { applyTheme, asTheme, flipIcon, flipped, layoutIcon, topIcon } from "./theme";
import { TrayVisibility, addNewToStrip, stripLimit, trayLists } from "./trayItems";
import type { HistoryPoint, Snapshot } from "./types";
import { consentViewHtml, isStartTarget, placeStartStatus, StartNow } from "./startNow";
import { cardParts, orderCards, startName, useNowLine, type ViewContext } from "./view";
import type { PageContext } from "./views/context";
import { billabongView, initBillabong } from "./themes/billabong";
import { revealIn } from "./reveal";
import { initWorld, syncWorld, worldHost } from "./worlds/hostPage";
import { openSettings, refreshPhone, settingsChange, settingsClick, settingsKey, settingsViewParts } from "./views/settingsView";
import { login, refreshAccounts } from "./views/accountsView";
import { refreshStarter } from "./views/autoStarter";
import { foundSourcesLine, jumpTarget, leftForMain, loadSourceStates, revealSources, sourcesClick } from "./views/sourcesSettings";
import { welcomeClick, welcomeViewParts } from "./views/welcome";
import { autoCheck, installUpdate, updateLineShown, updateNewer, updateText } from "./update";

type View = "welcome" | "main" | "history" | "settings" | "consent";

const UPDATE_EVERY_MS = 21_600_000;
const REFRESH_WAIT_MS = 45_000;
const REMIND_EVERY_MS = 60_000;
const CARD_PRESS_MAX_MS = 10_000;
const DRAG_START_PX = 4;
const EDGE_PX = 24;
const EDGE_STEP_PX = 12;

interface CardDrag {
  card: HTMLElement;
  startY: number;
  moved: boolean;
  before: string[];
  pressedAt: number;
}
let drag: CardDrag | null = null;
let renderOwed = false;

const state = {
  settings: defaults() as Settings,
  snap: null as Snapshot | null,
  history: [] as HistoryPoint[],
  view: "main" as View,
  refreshing: false,
  pinned: false,
  opened: new Set<string>(),
  quitAsked: false,
  settingsFromWelcome: false,
  claudeSignInOpened: false,
  accountsTold: false,
  historyGroup: "",
  historyDays: 7,
  lastView: "" as string,
  screen: { w: 0, h: 0 },
  quota: null as ReturnType<typeof toQuotaState> | null,
  // The start target the consent view was opened for, with its name.
  consentFor: null as { target: string; name: string } | null,
};
const alerts = new AlertMemory();
const upcoming = new Map<string, number>();
const trayVisibility = new TrayVisibility();
let refreshTimer: ReturnType<typeof setTimeout> | null = null;

const call = (name: string, args: Record<string, unknown> = {}) => invoke(name, args).catch(() => null);
const now = () => Date.now();
const app = () => document.getElementById("app")!;
// The groups change only with the snapshot, the settings or the clock's minute; drawing and the
// tray items ask for them several times per snapshot.
let groupsMemo: { snap: Snapshot; rev: number; minute: number; groups: LimitGroup[] } | null = null;
let settingsRev = 0;
function allGroups(): LimitGroup[] {
  const snap = state.snap;
  if (!snap) return [];
  const minute = Math.floor(now() / 60_000);
  if (groupsMemo?.snap !== snap || groupsMemo.rev !== settingsRev || groupsMemo.minute !== minute) {
    groupsMemo = { snap, rev: settingsRev, minute, groups: groupsOf(snap, state.settings, now()) };
  }
  return groupsMemo.groups;
}

const store = new SettingsStore(invoke, () => {
  settingsRev++;
  updateTray();
});
let appVersion: string | null = null;
let errorReportsOn = false;

function saveSettings(): void {
  void store.save();
}

// What the settings, sources, accounts and welcome views use of the page.
const pageCtx: PageContext = {
  store,
  world: worldHost,
  invoke: (name, args = {}) => invoke(name, args),
  emit: (name, payload) => void emit(name, payload).catch(() => null),
  snap: () => state.snap,
  dropAccount: (id) => {
    if (state.snap?.accounts) state.snap = { ...state.snap, accounts: state.snap.accounts.filter((a) => a.id !== id) };
  },
  groups: () => allGroups(),
  redraw: () => render(),
  applyTray: () => applyTray(),
  applyLanguage: () => applyLanguage(),
  setTheme: (v) => setTheme(v),
  stripLimit: () => stripLimit(state.settings, screenWidth()),
  appVersion: () => appVersion,
  errorReportsAvailable: () => errorReportsOn,
  quitAsked: () => state.quitAsked,
};

const starts = new StartNow({
  invoke: (name, args = {}) => invoke(name, args),
  now,
  later: (fn, ms) => void setTimeout(fn, ms),
  redraw: () => {
    updateTray();
    if (state.view === "main") render();
  },
  consented: () => {
    const as = state.settings.autoStart;
    return !!as && typeof as === "object" && (as as Record<string, unknown>).agyConsent === true;
  },
  askConsent: (target, name, fromStrip) => {
    state.consentFor = { target, name };
    state.view = "consent";
    if (fromStrip) void call("strip_show_panel");
    render();
  },
});

const groupName = (target: string) => {
  const g = allGroups().find((x) => x.wake === target);
  return g ? startName(g) : target;
};

async function acceptConsent(): Promise<void> {
  const pending = state.consentFor;
  const as = state.settings.autoStart && typeof state.settings.autoStart === "object" ? (state.settings.autoStart as Record<string, unknown>) : {};
  state.settings.autoStart = { ...as, agyConsent: true };
  state.consentFor = null;
  state.view = "main";
  render();
  await store.save();
  starts.consentGiven();
  if (pending) await starts.start(pending.target, pending.name);
}

function sendAlert(a: Alert): void {
  void call("notify", { title: a.title, body: a.body });
  const topic = state.settings.ntfyTopic;
  if (typeof topic === "string" && topic) void call("ntfy_send", { topic, title: a.title, message: a.body });
}

function screenWidth(): number | null {
  return typeof screen !== "undefined" && screen.availWidth > 0 ? screen.availWidth : null;
}

function updateTray(): void {
  const groups = allGroups();
  const snap = state.snap;
  if (snap && !snap.demo && groups.length && addNewToStrip(groups, state.settings)) {
    void call("settings_write", { text: JSON.stringify(state.settings) });
  }
  const lists = trayLists(groups, visibleGroups(groups, state.settings), snap, state.settings, now(), screenWidth(), (target, g) => starts.info(target, startName(g)), currentLocale() ?? undefined);
  void call("set_tray_items", { items: lists.tray });
  void call("set_strip_items", { items: lists.strip });
}

function applyTray(): void {
  const on = trayVisibility.apply(state.settings);
  if (on !== null) void call("tray_visible", { on });
}

function runReminders(groups: LimitGroup[]): void {
  if (!state.settings.resetSeen || typeof state.settings.resetSeen !== "object") state.settings.resetSeen = {};
  const seen = state.settings.resetSeen as Record<string, unknown>;
  const cells = groups.flatMap((g) =>
    g.cells
      .filter((c) => c.kind === "5h")
      .map((c) => ({ id: c.id, label: [g.tool, g.name].filter((p) => p).join(" · "), left: c.left, reset: c.resetsAt ?? c.passed })),
  );
  const due = dueResets(cells, upcoming, seen, now());
  if (state.settings.resetRemind !== false) {
    for (const d of due) void call("notify", { title: APP_NAME, body: t("resetBody", { label: d.label }) });
  }
  if (pruneSeen(seen, now()) || due.length) saveSettings();
}

function claudeSignedOutNotice(snap: Snapshot): void {
  if (!snap.claude || state.settings.providers && (state.settings.providers as Record<string, unknown>).claude === "hide") return;
  const card = snap.providers?.find((c) => c.id === "c");
  const out = typeof card?.error === "string" && card.error.toLowerCase().includes("not signed in");
  if (out && !state.settings.claudeOutTold) {
    state.settings.claudeOutTold = true;
    const alertsOn = Array.isArray(state.settings.alerts) && state.settings.alerts.length > 0;
    if (alertsOn || state.settings.resetRemind !== false) sendAlert({ title: t("claudeOutTitle"), body: t("claudeOutBody") });
    saveSettings();
  } else if (!out && state.settings.claudeOutTold && !card?.error) {
    state.settings.claudeOutTold = false;
    saveSettings();
  }
}

async function onSnapshot(payload: unknown): Promise<void> {
  if (!payload || typeof payload !== "object") return;
  const snap = payload as Snapshot;
  state.snap = snap;
  state.refreshing = false;
  const kept = dropFuture(state.history, snap.at);
  if (kept) {
    state.history = kept;
    await call("history_replace", { text: historyText(kept) });
  }
  applyTray();
  if (!state.accountsTold) {
    state.accountsTold = true;
    void call("accounts_enable", { on: true });
  }
  if (state.view === "settings") {
    void refreshAccounts(pageCtx);
    void refreshPhone(pageCtx);
  }
  const groups = allGroups();
  const visible = visibleGroups(groups, state.settings);
  if (!snap.demo) {
    for (const a of alerts.run(visible, state.settings.alerts, state.settings)) sendAlert(a);
    runReminders(visible);
    claudeSignedOutNotice(snap);
    const points = newPoints(groups, snap.at, (g) => isOld(g, snap));
    if (points.length) {
      state.history.push(...points);
      await call("history_append", { line: points.map((p) => JSON.stringify(p)).join("\n") });
    }
  }
  updateTray();
  void starts.refresh();
  void call("ack", { at: snap.at });
  if (state.view === "main" || state.view === "welcome") render();
}

function viewContext(): ViewContext {
  const snap = state.snap ?? { at: now() };
  return {
    snap,
    groups: allGroups(),
    settings: state.settings,
    history: state.history,
    opened: state.opened,
    now: now(),
    claudeSignInOpened: state.claudeSignInOpened,
    startInfo: (g) => starts.info(g.wake!, startName(g)),
  };
}

// The drag bar's and footer's children, one HTML part each, so that a redraw patches them in
// place: a focused button keeps its focus and a press that spans a snapshot still clicks.
function dragBarParts(): string[] {
  const onTop = state.settings.onTop !== false;
  const strip = state.settings.strip === true;
  const hint = state.pinned ? t("pinnedInfo") : t("dragHere");
  return [
    `<span class="grip" aria-hidden="true">⋮⋮</span>`,
    `<span class="hint" title="${esc(hint)}">${esc(hint)}</span>`,
    `<button type="button" data-on-top title="${esc(t(onTop ? "onTopOn" : "onTopOff"))}">${topIcon(onTop)}</button>`,
    ...(strip ? [`<button type="button" data-layout title="${esc(t(state.settings.stripVertical ? "stripRow" : "stripVertical"))}">${layoutIcon(state.settings.stripVertical === true)}</button>`] : []),
    `<button type="button" data-theme-flip title="${esc(t("themeFlip"))}">${flipIcon()}</button>`,
    ...(state.pinned ? [`<button type="button" data-back-bar title="${esc(t("backToBar"))}">⤓</button>`] : []),
    `<button type="button" data-close title="${esc(t("closeWin"))}">×</button>`,
  ];
}

function dragBar(): string {
  return `<header id="drag" class="drag">${dragBarParts().join("")}</header>`;
}

function footerParts(): string[] {
  const at = state.snap ? esc(t("updated", { clock: clock(state.snap.at, currentLocale() ?? undefined) })) : "";
  return [
    `<span class="updated">${at}</span>`,
    `<button type="button" data-history>${esc(t("historyTitle"))}</button>`,
    `<button type="button" data-refresh${state.refreshing ? ' disabled aria-busy="true"' : ""}>${esc(t("refresh"))}</button>`,
    `<button type="button" data-settings>${esc(t("settings"))}</button>`,
  ];
}

// With no card drawn: when the user switched sources or default accounts off, say so and offer
// the way back to them; else nothing was found.
function nothingShown(): string {
  const off = SOURCES.filter((e) => !isOn(e.name, state.settings)).map((e) => e.id);
  if (!off.length && !ids(state.settings, "acctOff").length) return `<div class="none">${esc(t("noToolsFound"))}</div>`;
  return (
    `<div class="none all-off"><span>${esc(t("allSourcesOff"))}</span> ` +
    `<button type="button" class="link" data-setup="${esc(off.join(","))}">${esc(t("srcTitle"))}</button></div>`
  );
}

function renderMain(root: HTMLElement): void {
  if (!root.querySelector("#list")) {
    root.innerHTML = `<header id="drag" class="drag"></header><div id="scroll"><div id="top-lines"></div><div id="list"></div></div><div id="update-line"></div><footer id="foot"></footer>`;
  }
  patchChildren(root.querySelector("#drag")!, dragBarParts());
  patchChildren(root.querySelector("#foot")!, footerParts());
  const ctx = viewContext();
  const top: string[] = [];
  if (state.snap?.demo) top.push(`<div class="demo">${esc(t("demoBanner"))}</div>`);
  const use = state.snap ? useNowLine(ctx) : null;
  if (use) top.push(`<div class="use-now">${esc(use)}</div>`);
  const parts = state.snap ? orderCards(cardParts(ctx), state.settings.cardOrder) : [];
  if (!state.snap) top.push(`<div class="none checking">${esc(t("checking"))}</div>`);
  else if (!parts.length) top.push(nothingShown());
  patchChildren(root.querySelector("#top-lines")!, top);
  patchChildren(root.querySelector("#list")!, [...parts.map((p) => p.html), ...(state.snap ? [foundSourcesLine(pageCtx)].filter((h) => h) : [])]);
  leftForMain();
  const update = root.querySelector("#update-line")!;
  patchChildren(update, updateLineShown() ? [`<span>${esc(updateText())}</span>`, ...(updateNewer() ? [`<button type="button" data-update-now>${esc(t("updateNow"))}</button>`] : [])] : []);
}

function renderWelcome(root: HTMLElement): void {
  // Bar, scroll area and footer are patched as three parts: an unchanged footer keeps its
  // buttons, so a press that spans a redraw still clicks.
  patchChildren(root, [dragBar(), ...welcomeViewParts(pageCtx)]);
}

function renderHistory(root: HTMLElement): void {
  const groups = allGroups();
  const chosen = groups.find((g) => g.id === state.historyGroup) ?? groups[0];
  const chips = groups
    .map((g) => `<button type="button" class="chip" data-hgroup="${esc(g.id)}" aria-pressed="${g === chosen}">${esc(g.short)}</button>`)
    .join("");
  const days = [7, 30, 90]
    .map((d) => `<button type="button" class="chip" data-hdays="${d}" aria-pressed="${d === state.historyDays}">${esc(t("historyDays", { n: d }))}</button>`)
    .join("");
  let charts = "";
  if (!chosen) charts = `<p>${esc(t("historyEmpty"))}</p>`;
  else {
    const start = now() - state.historyDays * 86_400_000;
    const used = Array.isArray(state.settings.used) && state.settings.used.includes(chosen.toolKey);
    for (const c of chosen.cells) {
      const pts = state.history.filter((p) => p.id === c.id && p.at >= start).sort((a, b) => a.at - b.at);
      charts += `<h3>${esc(longKind(c.kind))}</h3>`;
      if (pts.length < 2) {
        charts += `<p>${esc(t("historyEmpty"))}</p>`;
        continue;
      }
      const span = Math.max(1, now() - start);
      const line = pts.map((p) => `${(((p.at - start) / span) * 300).toFixed(1)},${(92 - (used ? 100 - p.left : p.left) * 0.84).toFixed(1)}`).join(" ");
      charts +=
        `<svg class="chart" viewBox="0 0 300 100"><path class="grid" d="M0 8H300M0 50H300M0 92H300"/>` +
        `<text x="0" y="8">100</text><text x="0" y="50">50</text><text x="0" y="92">0</text><polyline points="${line}"/></svg>` +
        `<p class="axis">${esc(t(used ? "historyAxisUsed" : "historyAxisLeft"))}</p>`;
    }
  }
  root.innerHTML = `${dragBar()}<div id="scroll"><button type="button" data-back>${esc(t("back"))}</button><div class="chips">${chips}</div><div class="chips">${days}</div>${charts}</div><footer id="foot">${footerParts().join("")}</footer>`;
}

function renderSettings(root: HTMLElement): void {
  patchChildren(root, [dragBar(), ...settingsViewParts(pageCtx)]);
}

export function render(): void {
  // A snapshot during a card drag is drawn when the drag ends; a press held for long is let go.
  if (drag) {
    if (performance.now() - drag.pressedAt < CARD_PRESS_MAX_MS) {
      renderOwed = true;
      return;
    }
    endCardDrag(false);
  }
  const root = app();
  const sameView = state.lastView === state.view;
  const scroll = root.querySelector("#scroll");
  const top = sameView && scroll && state.view !== "main" ? scroll.scrollTop : 0;
  if (!sameView) {
    root.innerHTML = "";
    billabongView(state.view !== "settings");
  }
  if (state.view === "main") renderMain(root);
  else if (state.view === "welcome") renderWelcome(root);
  else if (state.view === "history") renderHistory(root);
  else if (state.view === "consent") root.innerHTML = dragBar() + consentViewHtml();
  else renderSettings(root);
  // The main view keeps its scroll element; other views are drawn anew and get their place back.
  const s2 = root.querySelector("#scroll");
  if (s2 && sameView && s2 !== scroll) s2.scrollTop = top;
  state.lastView = state.view;
  if (state.snap) state.quota = toQuotaState(state.snap, state.settings);
  syncWorld(state.view === "main", state.quota, (_id, name) => name);
  fit();
}

let revealAfterFit: string | null = null;

// What the view holds besides its scroll area: bar, footer, update line and the birds' stage.
function chromeOf(root: HTMLElement): number {
  return (
    ["#foot", "#drag", "#update-line"].reduce((sum, sel) => sum + (root.querySelector<HTMLElement>(sel)?.offsetHeight ?? 0), 0) +
    (document.getElementById("world")?.offsetHeight ?? 0) +
    2
  );
}

// The scroll area takes what the window has left; the window's height is the shell's answer to
// the height asked for, and it can arrive after the view was drawn.
let heldFor = -1;
function holdScroll(): void {
  const root = app();
  const scroll = root.querySelector<HTMLElement>("#scroll");
  heldFor = window.innerHeight;
  if (scroll) scroll.style.maxHeight = `${Math.max(0, window.innerHeight - chromeOf(root))}px`;
}

function fit(): void {
  const root = app();
  const scroll = root.querySelector<HTMLElement>("#scroll");
  placeStartStatus(root);
  holdScroll();
  requestAnimationFrame(() => {
    const chrome = chromeOf(root);
    const content = (scroll?.scrollHeight ?? 0) + chrome;
    const avail = typeof screen !== "undefined" && screen.availHeight > 0 ? Math.max(120, screen.availHeight - 12) : Infinity;
    const bar = root.querySelector<HTMLElement>("#drag");
    void invoke("resize_popover", { height: Math.ceil(Math.min(content, avail)), barTopPt: bar ? bar.getBoundingClientRect().top : 0 })
      .catch(() => null)
      .then(() =>
        requestAnimationFrame(() => {
          // A jump to the sources block holds it (or the revealed row) at the top for a moment.
          const jump = state.view === "settings" ? jumpTarget(root) : null;
          if (jump) jump.scrollIntoView({ block: "start" });
          // An element asked to be seen, such as the quit question below the fold.
          const shown = revealAfterFit ? root.querySelector(revealAfterFit) : null;
          const box = root.querySelector<HTMLElement>("#scroll");
          if (shown && box) revealIn(shown, box);
          revealAfterFit = null;
        }),
      );
  });
}

function setTheme(v: unknown): void {
  state.settings.theme = asTheme(v);
  applyTheme(state.settings.theme);
  void emit("theme", state.settings.theme).catch(() => null);
  saveSettings();
  render();
}

function onClick(e: MouseEvent): void {
  const target = e.target as Element;
  if (state.view === "settings" && settingsClick(pageCtx, target)) return;
  if (state.view === "welcome" && welcomeClick(pageCtx, target)) return;
  // A card's open-app button works as the one in the sources guide.
  if (state.view === "main" && target.closest("button[data-open-app]") && sourcesClick(pageCtx, target)) return;
  const btn = target.closest("button");
  const has = (attr: string) => btn?.hasAttribute(attr);
  if (btn) {
    if (has("data-refresh")) {
      if (state.refreshing) return;
      state.refreshing = true;
      render();
      void call("refresh");
      if (refreshTimer) clearTimeout(refreshTimer);
      refreshTimer = setTimeout(() => {
        if (state.refreshing) {
          state.refreshing = false;
          if (state.view === "main") render();
        }
      }, REFRESH_WAIT_MS);
    } else if (has("data-start-now")) {
      const target = btn!.getAttribute("data-start-now")!;
      void starts.start(target, groupName(target));
    } else if (has("data-consent-accept")) void acceptConsent();
    else if (has("data-link") && state.view === "consent") void call("open_link", { what: btn!.getAttribute("data-link") });
    else if (has("data-close")) void call("close_panel");
    else if (has("data-back-bar")) {
      state.pinned = false;
      void call("set_pinned", { on: false }).then(() => call("close_panel"));
      render();
    } else if (has("data-theme-flip")) setTheme(flipped());
    else if (has("data-on-top")) {
      const on = state.settings.onTop === false;
      state.settings.onTop = on;
      void call("set_on_top", { on });
      void emit("on-top", on).catch(() => null);
      saveSettings();
      render();
    } else if (has("data-layout")) {
      state.settings.stripVertical = state.settings.stripVertical !== true;
      void call("strip_layout", { vertical: state.settings.stripVertical });
      saveSettings();
      render();
    } else if (has("data-history")) {
      state.view = "history";
      render();
    } else if (has("data-settings") || has("data-setup")) {
      const ids = btn!.getAttribute("data-setup");
      if (ids !== null) revealSources(ids);
      if (state.view !== "settings") {
        state.settingsFromWelcome = state.view === "welcome";
        state.view = "settings";
        openSettings(pageCtx);
      }
      render();
    } else if (has("data-back") && state.view === "consent") {
      state.consentFor = null;
      state.view = "main";
      render();
    } else if (has("data-back")) {
      state.view = state.settingsFromWelcome && state.settings.welcomed !== true ? "welcome" : "main";
      if (state.view === "welcome") leftForMain();
      state.quitAsked = false;
      render();
    } else if (has("data-start")) {
      state.settings.welcomed = true;
      state.view = "main";
      saveSettings();
      render();
    } else if (has("data-quit")) {
      if (state.quitAsked) void call("quit");
      state.quitAsked = true;
      revealAfterFit = "[data-quit-ask]";
      render();
    } else if (has("data-hide")) {
      state.settings.hidden = [...(Array.isArray(state.settings.hidden) ? state.settings.hidden : []), btn!.getAttribute("data-hide")];
      saveSettings();
      render();
    } else if (has("data-mode")) {
      const key = btn!.getAttribute("data-mode")!;
      const used = Array.isArray(state.settings.used) ? (state.settings.used as unknown[]) : [];
      state.settings.used = used.includes(key) ? used.filter((k) => k !== key) : [...used, key];
      saveSettings();
      render();
    } else if (has("data-acct-login")) void login(pageCtx, btn!.getAttribute("data-acct-login")!);
    else if (has("data-claude-login")) {
      state.claudeSignInOpened = true;
      render();
      void call("claude_login");
    } else if (has("data-update-now")) void installUpdate(invoke, render);
    else if (has("data-hgroup")) {
      state.historyGroup = btn!.getAttribute("data-hgroup")!;
      render();
    } else if (has("data-hdays")) {
      state.historyDays = Number(btn!.getAttribute("data-hdays"));
      render();
    }
    return;
  }
  const group = target.closest<HTMLElement>(".group");
  if (group?.dataset.group) {
    const id = group.dataset.group;
    if (state.opened.has(id)) state.opened.delete(id);
    else state.opened.add(id);
    render();
  }
}

// Tearing the panel off the tray: the first press on the bar pins it; the shell moves the window.
function onBarPress(e: MouseEvent): void {
  const target = e.target as Element;
  if (e.button !== 0 || !target.closest("#drag") || target.closest("button")) return;
  if (!state.pinned) {
    state.pinned = true;
    void call("set_pinned", { on: true });
    setTimeout(render, 800);
  }
  void call("window_start_dragging");
}

const shownCardKeys = () => [...document.querySelectorAll<HTMLElement>("#list > [data-card]")].map((c) => c.dataset.card!);

function onCardPress(e: PointerEvent): void {
  const target = e.target as Element;
  if (e.button !== 0 || target.closest("button, a, input, select, label")) return;
  const card = target.closest(".card-head")?.closest<HTMLElement>("#list > [data-card]");
  if (!card) return;
  drag = { card, startY: e.clientY, moved: false, before: shownCardKeys(), pressedAt: performance.now() };
}

function onCardMove(e: PointerEvent): void {
  if (!drag) return;
  if (!drag.moved && Math.abs(e.clientY - drag.startY) < DRAG_START_PX) return;
  drag.moved = true;
  drag.card.classList.add("dragging");
  const list = document.getElementById("list")!;
  const others = [...list.querySelectorAll<HTMLElement>(":scope > [data-card]")].filter((c) => c !== drag!.card);
  const below = others.find((c) => {
    const r = c.getBoundingClientRect();
    return r.top + r.height / 2 > e.clientY;
  });
  if (below) {
    if (drag.card.nextElementSibling !== below) list.insertBefore(drag.card, below);
  } else if (list.lastElementChild !== drag.card) list.appendChild(drag.card);
  const scroll = document.getElementById("scroll");
  if (scroll) {
    const r = scroll.getBoundingClientRect();
    if (e.clientY < r.top + EDGE_PX) scroll.scrollTop -= EDGE_STEP_PX;
    else if (e.clientY > r.bottom - EDGE_PX) scroll.scrollTop += EDGE_STEP_PX;
  }
}

function endCardDrag(store = true): void {
  if (!drag) return;
  const ended = drag;
  drag = null;
  ended.card.classList.remove("dragging");
  const now = shownCardKeys();
  if (store && ended.moved && now.join("\n") !== ended.before.join("\n")) storeCardOrder(now);
  if (renderOwed || ended.moved) {
    renderOwed = false;
    render();
  }
}

// Storing an order keeps the earlier entries of cards that are not shown now.
function storeCardOrder(shown: string[]): void {
  const before = Array.isArray(state.settings.cardOrder) ? (state.settings.cardOrder as unknown[]) : [];
  state.settings.cardOrder = [...shown, ...before.filter((k) => typeof k === "string" && !shown.includes(k))];
  saveSettings();
}

function onKey(e: KeyboardEvent): void {
  if (!e.altKey || (e.key !== "ArrowUp" && e.key !== "ArrowDown")) return;
  const head = (e.target as Element).closest?.(".card-head");
  const cardEl = head?.closest<HTMLElement>("[data-card]");
  if (!cardEl) return;
  e.preventDefault();
  const keys = [...document.querySelectorAll<HTMLElement>("#list [data-card]")].map((c) => c.dataset.card!);
  const at = keys.indexOf(cardEl.dataset.card!);
  const to = e.key === "ArrowUp" ? at - 1 : at + 1;
  if (at < 0 || to < 0 || to >= keys.length) return;
  [keys[at], keys[to]] = [keys[to]!, keys[at]!];
  storeCardOrder(keys);
  render();
  document.querySelector<HTMLElement>(`#list [data-card="${CSS.escape(cardEl.dataset.card!)}"] .card-head`)?.focus();
}

function checkUpdate(): Promise<void> {
  return autoCheck(invoke, () => {
    if (state.view === "main" || state.view === "settings") render();
  });
}

function screenCheck(): void {
  if (typeof screen === "undefined") return;
  const w = screen.availWidth;
  const h = screen.availHeight;
  if (w === state.screen.w && h === state.screen.h) return;
  const typing = document.activeElement instanceof HTMLInputElement || document.activeElement instanceof HTMLTextAreaElement;
  if (typing && document.hasFocus()) return;
  state.screen = { w, h };
  updateTray();
  render();
}

async function start(): Promise<void> {
  catchErrors("main");
  initBillabong("panel");
  void listen("refit", () => fit());
  void listen("theme-flip", () => setTheme(flipped()));
  void listen("on-top-flip", () => {
    state.settings.onTop = state.settings.onTop === false;
    void call("set_on_top", { on: state.settings.onTop });
    void emit("on-top", state.settings.onTop).catch(() => null);
    saveSettings();
    render();
  });
  void listen("layout-flip", () => {
    state.settings.stripVertical = state.settings.stripVertical !== true;
    void call("strip_layout", { vertical: state.settings.stripVertical });
    saveSettings();
    render();
  });
  // Stored phones changed (one was removed): the settings view asks for the state again.
  void listen("phone", () => {
    if (state.view === "settings") void refreshPhone(pageCtx);
  });
  void listen("autostart", () => {
    if (state.view === "settings") void refreshStarter(pageCtx);
  });
  // The strip's start buttons: a press starts, a press on a failed one brings up the reason.
  void listen("start-now", (target) => {
    if (isStartTarget(target)) void starts.start(target, groupName(target), true);
  });
  void listen("start-why", () => {
    state.view = "main";
    void call("strip_show_panel");
    render();
  });
  void listen("autostart-remind", (p) => {
    const time = p && typeof p === "object" ? (p as Record<string, unknown>).time : "";
    void call("notify", { title: t("asReminderTitle", { time: String(time ?? "") }), body: t("asReminderBody") });
  });
  matchMedia("(prefers-color-scheme: dark)").addEventListener?.("change", () => render());
  document.addEventListener("click", onClick);
  document.addEventListener("mousedown", onBarPress);
  document.addEventListener("keydown", (e) => {
    if (state.view === "settings" && settingsKey(pageCtx, e)) return;
    onKey(e);
  });
  document.addEventListener("pointerdown", onCardPress);
  document.addEventListener("pointermove", onCardMove);
  document.addEventListener("pointerup", () => endCardDrag());
  document.addEventListener("pointercancel", () => endCardDrag());
  window.addEventListener("blur", () => endCardDrag());
  document.addEventListener("change", (e) => {
    if (state.view === "settings") settingsChange(pageCtx, e.target as Element);
  });

  state.settings = await store.load();
  applyLanguage();
  applyTheme(state.settings.theme);
  initPanelSize(
    state.settings.panelWidth,
    t("resizeCorner"),
    async (width) => Number(await invoke("panel_width_set", { width })),
    (width) => {
      state.settings.panelWidth = width;
      saveSettings();
    },
    fit,
  );
  new ResizeObserver(() => fit()).observe(document.getElementById("world")!);
  void initWorld(fit);
  document.addEventListener("visibilitychange", () => {
    if (!document.hidden) fit();
    void emit("panel-shown", !document.hidden).catch(() => null);
    screenCheck();
  });
  void invoke("app_version").then((v) => (appVersion = typeof v === "string" ? v : null), () => null);
  errorReportsOn = (await invoke("error_reports_available").catch(() => false)) === true;
  // Key states come from the keyring; the page does not wait for them to draw.
  void loadSourceStates(pageCtx).then(() => {
    if (state.lastView) render();
  });
  void listen("strip-order", (order) => {
    if (Array.isArray(order)) state.settings.stripOrder = order;
    saveSettings();
  });
  void call("strip_layout", { vertical: state.settings.stripVertical === true });
  applyTray();
  if (state.settings.strip === true) void call("strip_set", { on: true });
  updateTray();
  if (state.settings.welcomed !== true) state.view = "welcome";
  state.pinned = (await invoke("is_pinned").catch(() => false)) === true;
  const loaded = loadHistory(String((await invoke("history_read").catch(() => "")) ?? ""), now());
  state.history = loaded.points;
  if (loaded.rewrite !== null) void call("history_replace", { text: loaded.rewrite });
  // One snapshot at a time: a handler waits for history commands, and the next must not overtake it.
  let handling = Promise.resolve();
  await listen("snapshot", (p) => {
    handling = handling
      .then(() => onSnapshot(p))
      .catch((e: unknown) => {
        setTimeout(() => {
          throw e;
        });
      });
  });
  render();
  void call("ready");
  void checkUpdate();
  setInterval(() => void checkUpdate(), UPDATE_EVERY_MS);
  setInterval(() => {
    if (state.snap && !state.snap.demo) runReminders(visibleGroups(allGroups(), state.settings));
  }, REMIND_EVERY_MS);
  window.addEventListener("resize", screenCheck);
  window.addEventListener("resize", () => {
    if (Math.abs(window.innerHeight - heldFor) >= 0.5) holdScroll();
  });
  setInterval(screenCheck, 1000);
}

function applyLanguage(): void {
  settingsRev++;
  setLanguage(state.settings.lang);
  void emit("lang", state.settings.lang).catch(() => null);
  void call("error_report_lang", { lang: effectiveLanguage() });
}

void start();
