// Keeps the shell told where the strip's birds are, so that clicks there reach the page while
// the rest of the band lets them through, and drives hover from the mouse or from the shell.
import { hitIndex, rectsChanged, toWire, type Rect } from "./stripHitMap";

export const CHECK_MS = 150;

export interface StripHitEnv {
  send(rects: number[][]): Promise<unknown>;
  listenHit(handler: (index: unknown) => void): () => void;
  every(ms: number, fn: () => void): () => void;
  target: EventTarget;
  log(...args: unknown[]): void;
}

export interface StripHitCallbacks {
  rects(): (Rect | null)[];
  enter(index: number): void;
  leave(index: number): void;
  click?(index: number): void;
}

export function startStripHit(cb: StripHitCallbacks, env: StripHitEnv): () => void {
  let sent: (Rect | null)[] | null = null;
  let current: (Rect | null)[] = [];
  let hovered = -1;
  let stopped = false;

  const call = (fn: ((i: number) => void) | undefined, i: number) => {
    try {
      fn?.(i);
    } catch (e) {
      env.log("stripHit", e);
    }
  };
  const hover = (i: number) => {
    if (i === hovered) return;
    const old = hovered;
    hovered = i;
    if (old >= 0) call(cb.leave, old);
    if (i >= 0) call(cb.enter, i);
  };
  const read = () => {
    try {
      return cb.rects() ?? [];
    } catch {
      return [];
    }
  };
  const check = () => {
    current = read();
    if (sent === null || rectsChanged(sent, current)) {
      sent = current;
      void env.send(toWire(current)).catch(() => undefined);
    }
    if (hovered >= 0 && !current[hovered]) hover(-1);
  };
  const move = (e: Event) => {
    const p = e as MouseEvent;
    hover(hitIndex(current, p.clientX, p.clientY));
  };
  const out = () => hover(-1);
  const click = (e: Event) => {
    const p = e as MouseEvent;
    const i = hitIndex(current, p.clientX, p.clientY);
    if (i >= 0) call(cb.click, i);
  };
  const fromShell = (v: unknown) => {
    const i = typeof v === "number" ? v : -1;
    if (i < 0) hover(-1);
    else if (hovered < 0 && current[i]) hover(i);
  };

  env.target.addEventListener("mousemove", move);
  env.target.addEventListener("mouseleave", out);
  env.target.addEventListener("click", click);
  const unlisten = env.listenHit(fromShell);
  const stopTimer = env.every(CHECK_MS, check);
  check();
  return () => {
    if (stopped) return;
    stopped = true;
    stopTimer();
    unlisten();
    env.target.removeEventListener("mousemove", move);
    env.target.removeEventListener("mouseleave", out);
    env.target.removeEventListener("click", click);
    hover(-1);
    void env.send([]).catch(() => undefined);
  };
}
