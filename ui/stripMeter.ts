// The strip's meter markup and its fitting rules, free of the page so that they test without a
// browser. Markup carries no style attribute: the strip's policy refuses them, so colours and
// sizes go in SVG presentation attributes or through the CSSOM.
import { levelRgb, paceRgb } from "./colors";
import { esc } from "./escape";
import { stripStartHtml } from "./stripStart";
import { SIT_HEIGHT } from "./themes/world";
import type { Gauge, TrayItem } from "./types";

export const RING = { size: 22, centre: 11, radius: 8.6, stroke: 2.8 };
export const CIRCUMFERENCE = 2 * Math.PI * RING.radius;
export const GREY = "rgb(150,150,160)";
export const ROOM_MIN_W = 280;
export const EDGE_BAND = Math.round(1.3 * SIT_HEIGHT);
export const SCREEN_MARGIN = 24;

export type StripItem = TrayItem;

const f2 = (n: number) => Number(n.toFixed(2));

/** One ring gauge as SVG markup. */
export function ring(level: number | null | undefined, pace: number | null | undefined, used: boolean, grey: boolean, mark: number | null | undefined, letter: string): string {
  const has = typeof level === "number" && Number.isFinite(level);
  const lv = has ? Math.min(100, Math.max(0, level)) : 0;
  const shown = !has ? 0 : used ? 100 - lv : lv;
  const hasPace = typeof pace === "number" && Number.isFinite(pace);
  const colour = grey || !has ? GREY : hasPace ? paceRgb(pace) : levelRgb(lv);
  const hot = !grey && has && hasPace && pace >= 0.5;
  const { centre: c, radius: r, stroke } = RING;
  const parts = [
    `<circle cx="${c}" cy="${c}" r="${f2(r - 1.4 - 0.3)}" fill="rgb(26,26,32)" fill-opacity="0.92"/>`,
    hot
      ? `<circle cx="${c}" cy="${c}" r="${r}" fill="none" stroke="${colour}" stroke-opacity="0.6" stroke-width="${stroke}"/>`
      : `<circle cx="${c}" cy="${c}" r="${r}" fill="none" stroke="rgb(96,96,108)" stroke-opacity="0.62" stroke-width="${stroke}"/>`,
  ];
  if (shown > 0) {
    const len = f2((shown / 100) * CIRCUMFERENCE);
    parts.push(
      `<circle class="arc" cx="${c}" cy="${c}" r="${r}" fill="none" stroke="${colour}" stroke-width="${stroke}" stroke-dasharray="${len} ${f2(CIRCUMFERENCE)}" transform="rotate(-90 ${c} ${c})"/>`,
    );
  }
  if (typeof mark === "number" && Number.isFinite(mark)) {
    const a = (Math.min(100, Math.max(0, mark)) / 100) * 2 * Math.PI;
    const x1 = f2(c + 6.2 * Math.sin(a)), y1 = f2(c - 6.2 * Math.cos(a));
    const x2 = f2(c + 10.6 * Math.sin(a)), y2 = f2(c - 10.6 * Math.cos(a));
    const line = (stroke: string, w: number, op: string) => `<line class="mk" x1="${x1}" y1="${y1}" x2="${x2}" y2="${y2}" stroke="${stroke}" stroke-width="${w}"${op}/>`;
    parts.push(line("rgb(20,20,24)", 2.6, ' stroke-opacity="0.8"'), line("#fff", 1.3, ""));
  }
  if (letter) {
    parts.push(`<text x="${c}" y="${c}" text-anchor="middle" dominant-baseline="central" font-size="9" font-weight="800" fill="#fff">${esc(letter)}</text>`);
  }
  return `<svg class="ring" viewBox="0 0 ${RING.size} ${RING.size}" width="${RING.size}" height="${RING.size}" aria-hidden="true">${parts.join("")}</svg>`;
}

const isNamed = (i: StripItem) => !!i.name && !!i.gauges?.length && i.gauges.every((g) => g.text !== null && g.text !== undefined && g.text !== "");

function simpleRings(i: StripItem): string {
  const used = !!i.used, grey = !!i.grey;
  if (i.gauges?.length) return i.gauges.map((g) => ring(g.level, g.pace, used, grey, g.mark, g.letter)).join("");
  if (typeof i.level !== "number") return ring(null, null, used, true, null, "");
  return ring(i.level ?? 0, i.pace, used, grey, null, "");
}

/** One group of the meter; `tail` is false when the head line took the tail. */
export function itemHtml(i: StripItem, last: boolean, tail: boolean): string {
  const id = i.id ? ` data-id="${esc(i.id)}"` : "";
  const tip = ` title="${esc(i.tip || i.title)}"`;
  const go = stripStartHtml(i.start);
  if (!isNamed(i)) return `<span class="it"${id}${tip}>${simpleRings(i)}<span class="tt">${esc(i.title)}</span>${go}</span>`;
  const gauges = i.gauges!.map((g: Gauge) => {
    const rs = g.reset ? `<span class="rs${g.letter === "W" || g.letter === "M" ? " far" : ""}">${esc(g.reset)}</span>` : "";
    return `${ring(g.level, g.pace, !!i.used, !!i.grey, g.mark, g.letter)}<span class="n">${esc(g.text)}</span>${rs}`;
  });
  const end = last && tail && i.tail ? ` <span class="tl">${esc(i.tail)}</span>` : "";
  return `<span class="it"${id}${tip}><span class="nm">${esc(i.name)}</span>${go || '<span class="gosp"></span>'}${gauges.join("")}${end}</span>`;
}

/** The head line: null for none; "" for an empty head while stacked. */
export function headLine(items: readonly StripItem[], stacked: boolean): string | null {
  const lead = items[0]?.lead;
  if (lead) return lead;
  if (!stacked) return null;
  const tail = items[items.length - 1]?.tail;
  if (!tail) return "";
  return `${tail.charAt(0).toUpperCase()}${tail.slice(1)}:`;
}

/** The head span followed by one part per item. */
export function meterParts(items: readonly StripItem[], stacked: boolean): string[] {
  const head = headLine(items, stacked);
  const tailInHead = head !== null && !items[0]?.lead && stacked;
  const parts = items.map((i, n) => itemHtml(i, n === items.length - 1, !tailInHead));
  return head === null ? parts : [`<span class="it lead">${esc(head)}</span>`, ...parts];
}

/** The smallest level over the items that are not grey. */
export function leastLeft(items: readonly StripItem[]): number | null {
  let least: number | null = null;
  for (const i of items) {
    if (i.grey) continue;
    const levels = i.gauges?.length ? i.gauges.map((g) => g.level) : typeof i.level === "number" ? [i.level] : [];
    for (const l of levels) if (Number.isFinite(l)) least = least === null ? l : Math.min(least, l);
  }
  return least;
}

export const REDUCTIONS: readonly (readonly string[])[] = [
  ["tight"],
  ["tight", "nogo"],
  ["tight", "nogo", "norf"],
  ["tight", "nogo", "nors"],
];
export const FIT_CLASSES = ["vert", "tight", "norf", "nors", "nogo"];

/** What fitting measures: the meter's size under a set of classes. */
export interface FitMeasure {
  apply(classes: readonly string[]): void;
  width(): number;
  height(): number;
}

export interface Screen {
  availWidth: number;
  availHeight: number;
}

/** The width the meter may take: the screen, or the free width told for the same screen. */
export function roomOf(screen: Screen, told: { width: number; screen: number } | null): number {
  const free = told && told.screen === screen.availWidth ? Math.min(screen.availWidth, told.width) : screen.availWidth;
  return free - SCREEN_MARGIN;
}

/** The fit ladder: a row tries each reduction in turn, else it stacks; a stack too tall goes tight. */
export function fitLadder(vertical: boolean, room: number, screen: Screen, m: FitMeasure): { stacked: boolean; classes: string[] } {
  let classes: string[] = vertical ? ["vert"] : [];
  m.apply(classes);
  if (!vertical && m.width() > room) {
    const fits = REDUCTIONS.find((set) => {
      m.apply(set);
      return m.width() <= room;
    });
    classes = fits ? [...fits] : ["vert"];
    m.apply(classes);
  }
  const stacked = classes.includes("vert");
  if (stacked && m.height() > screen.availHeight - SCREEN_MARGIN) {
    classes = [...classes, "tight"];
    m.apply(classes);
  }
  return { stacked, classes };
}

/** The band mode wanted: null until the world is known. */
export type BandMode = "none" | "edge" | "room";
export function wantedMode(worldKnown: boolean, stripCats: string | null, stackedNow: boolean, roomFailed: boolean): BandMode | null {
  if (!worldKnown) return null;
  if (stripCats === "0") return "none";
  return stackedNow && !roomFailed ? "room" : "edge";
}

/** Where an item dragged to `at` goes: before the first other item whose middle lies after it. */
export function dropIndex(middles: readonly number[], at: number): number {
  const i = middles.findIndex((m) => m > at);
  return i < 0 ? middles.length : i;
}

/** The shift of a size request: the change of total, told only when stacking or the band changed. */
export function shiftOf(last: { stacked: boolean; world: number; total: number } | null, now: { stacked: boolean; world: number; total: number }): number | null {
  if (!last) return null;
  return last.stacked !== now.stacked || last.world !== now.world ? last.total - now.total : null;
}
