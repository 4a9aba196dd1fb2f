// Scrolling an element into its scroll box. Scroll offsets are whole pixels while layout is not,
// so the browser's own "nearest" can leave the last fraction of a pixel outside; this rounds
// outward, so the whole element shows.

export interface Span {
  top: number;
  bottom: number;
}

/** How far to scroll (whole pixels, positive down) so that `el` lies within `box`; 0 when it does. */
export function revealShift(el: Span, box: Span): number {
  if (el.top < box.top || el.bottom - el.top > box.bottom - box.top) return Math.floor(el.top - box.top);
  if (el.bottom > box.bottom) return Math.ceil(el.bottom - box.bottom);
  return 0;
}

export function revealIn(el: Element, scroller: HTMLElement): void {
  scroller.scrollTop += revealShift(el.getBoundingClientRect(), scroller.getBoundingClientRect());
}
