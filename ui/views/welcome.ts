// The first-run view: what the rings mean, which tools were found, a test notification and Start.
import { esc } from "../escape";
import { APP_NAME, t } from "../strings";
import { button, para } from "./blocks";
import { quiet, type PageContext } from "./context";
import { sourcesClick, welcomeTools } from "./sourcesSettings";

// login: whether the app opens at login, as autostart_get answers; null until it has.
const mem = { sent: false, asked: false, login: null as boolean | null };

export function resetWelcomeMemory(): void {
  Object.assign(mem, { sent: false, asked: false, login: null });
}

function askLogin(ctx: PageContext): void {
  if (mem.asked) return;
  mem.asked = true;
  void ctx.invoke("autostart_get").then(
    (on) => {
      mem.login = on === true;
      ctx.redraw();
    },
    () => undefined,
  );
}

/** The scroll area and footer of the welcome view, one part each; the drag bar is the page's. */
export function welcomeViewParts(ctx: PageContext): [string, string] {
  askLogin(ctx);
  return [
    `<div id="scroll" class="welcome"><h1>${esc(t("welcomeTitle"))}</h1>` +
    para(t("welcomeLogo"), "welcome-logo") +
    para(t("welcomeTray")) +
    welcomeTools(ctx) +
    `<div class="welcome-notify">${para(t("welcomeNotify"))}${button(t("allowNotify"), { "data-welcome-notify": true })}` +
    (mem.sent ? para(t("notifySent"), "msg") : "") +
    `</div>` +
    para(t(mem.login === false ? "welcomeLoginOff" : "welcomeLogin")) +
    `</div>`,
    `<footer id="foot">${button(t("welcomeStart"), { "data-start": true }, "primary")}</footer>`,
  ];
}

/** A click in the welcome view; the Start and Set up buttons stay with the page. */
export function welcomeClick(ctx: PageContext, target: Element): boolean {
  const btn = target.closest("button");
  if (btn?.hasAttribute("data-welcome-notify")) {
    void quiet(ctx, "notify", { title: APP_NAME, body: t("testBody") }).then(() => {
      mem.sent = true;
      ctx.redraw();
    });
    return true;
  }
  if (btn?.hasAttribute("data-setup")) return false;
  return sourcesClick(ctx, target);
}
