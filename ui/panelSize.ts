// The width grip at the panel's corner: one width call at a time, the newest wish wins.
export const PANEL_BASE_WIDTH = 380;

export function initPanelSize(
  saved: unknown,
  title: string,
  setWidth: (wanted: number) => Promise<number>,
  save: (width: number) => void,
  refit: () => void,
): { current: () => number } {
  let current = PANEL_BASE_WIDTH;
  let busy = false;
  let wish: number | null = null;
  let lastInner = window.innerWidth;

  const pump = async () => {
    while (wish !== null && !busy) {
      const want = wish;
      wish = null;
      busy = true;
      try {
        const granted = await setWidth(want);
        if (typeof granted === "number" && Number.isFinite(granted)) current = granted;
        refit();
      } catch {
        // a failed call keeps the granted width
      } finally {
        busy = false;
      }
    }
  };
  const apply = (w: number) => {
    wish = w;
    void pump();
  };
  const settled = () =>
    new Promise<void>((resolve) => {
      const check = () => (busy || wish !== null ? setTimeout(check, 30) : resolve());
      check();
    });

  window.addEventListener("resize", () => {
    if (Math.abs(window.innerWidth - lastInner) >= 0.5) {
      lastInner = window.innerWidth;
      refit();
    }
  });
  if (typeof saved === "number" && saved > PANEL_BASE_WIDTH) apply(saved);

  const grip = document.createElement("div");
  grip.id = "resize-grip";
  grip.title = title;
  grip.setAttribute("aria-hidden", "true");
  document.body.appendChild(grip);
  let start: { x: number; w: number } | null = null;
  grip.addEventListener("pointerdown", (e) => {
    if (e.button !== 0) return;
    grip.setPointerCapture(e.pointerId);
    start = { x: e.screenX, w: window.innerWidth };
  });
  grip.addEventListener("pointermove", (e) => {
    if (start) apply(start.w + (e.screenX - start.x));
  });
  const end = () => {
    if (!start) return;
    start = null;
    void settled().then(() => save(current));
  };
  grip.addEventListener("pointerup", end);
  grip.addEventListener("pointercancel", end);
  grip.addEventListener("dblclick", () => {
    apply(PANEL_BASE_WIDTH);
    void settled().then(() => save(current));
  });
  return { current: () => current };
}
