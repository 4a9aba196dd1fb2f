// The phone-push block: an ntfy channel for the limit alerts, with the ntfy app's store codes,
// a made or typed channel name, its subscribe codes and a test message.
import { esc } from "../escape";
import { qrBox, STORE_CODES } from "../phoneLink";
import { get } from "../settings/document";
import { APP_NAME, t } from "../strings";
import { button, notAvailable, para } from "./blocks";
import type { PageContext } from "./context";

const NTFY_HOST = "ntfy.sh";

const mem = {
  state: "" as string,
  // null: not chosen yet this page life, so the default applies.
  storesOpen: null as boolean | null,
  topicOpen: null as boolean | null,
};

export function resetPushMemory(): void {
  mem.state = "";
  mem.storesOpen = null;
  mem.topicOpen = null;
}

/** A typed channel: trimmed, without a leading link to the public service, only A–Z a–z 0–9 _ -. */
export function cleanTopic(typed: string): string {
  return typed
    .trim()
    .replace(/^https?:\/\/ntfy\.sh\//i, "")
    .replace(/[^A-Za-z0-9_-]/g, "");
}

export type RandomBytes = (n: number) => Uint8Array;
const cryptoBytes: RandomBytes = (n) => crypto.getRandomValues(new Uint8Array(n));

/** "limits-" and 10 random bytes as 20 lower-case hex digits. */
export function newTopic(random: RandomBytes = cryptoBytes): string {
  return `limits-${[...random(10)].map((b) => b.toString(16).padStart(2, "0")).join("")}`;
}

/** The app's subscribe link (the ntfy scheme) and the web link of a channel. */
export function topicLinks(topic: string): { android: string; web: string } {
  const name = encodeURIComponent(topic);
  return { android: `ntfy://${NTFY_HOST}/${name}?display=${encodeURIComponent(APP_NAME)}`, web: `https://${NTFY_HOST}/${name}` };
}

function section(key: "stores" | "topic", title: string, open: boolean, inner: string): string {
  return `<details class="qr-section" data-qr-section="${key}"${open ? " open" : ""}><summary>${esc(title)}</summary><div class="qr-row">${inner}</div></details>`;
}

export function pushBlock(ctx: PageContext): string {
  const topic = get<string>(ctx.store.settings, "ntfyTopic");
  const stores = STORE_CODES.map((s) => qrBox(s.url, s.caption, s.link)).join("");
  let out = para(t("phoneHelp"));
  out += `<ol class="steps"><li>${esc(t("phoneStep1"))}</li><li>${esc(t("phoneStep2"))}</li><li>${esc(t("phoneStep2b"))}</li><li>${esc(t("phoneStep3"))}</li></ol>`;
  // The store codes start open while no channel is set.
  out += section("stores", t("qrStoreShow"), mem.storesOpen ?? !topic, stores);
  out += para(t("phoneAuto"));
  out += `<div class="topic-buttons">${button(t("phoneNew"), { "data-topic-new": true })}${button(t("phoneOwn"), { "data-topic-own": true })}</div>`;
  out += `<label class="field"><span>${esc(t("phoneTopic"))}</span><input type="text" data-topic spellcheck="false" autocomplete="off" value="${esc(topic)}"></label>`;
  out += para(t("topicPublicNote"));
  if (topic) {
    const links = topicLinks(topic);
    out += section("topic", t("qrTopicShow"), mem.topicOpen ?? true, qrBox(links.android, t("qrAndroidLabel")) + qrBox(links.web, t("qrWebLabel")));
  }
  out += button(t("phoneTestBtn"), { "data-push-test": true, disabled: !topic });
  out += para(mem.state ? t(mem.state) : "", "msg");
  return out;
}

async function testPush(ctx: PageContext): Promise<void> {
  const topic = get<string>(ctx.store.settings, "ntfyTopic");
  if (!topic) return;
  try {
    await ctx.invoke("ntfy_send", { topic, title: APP_NAME, message: t("testBody") });
    mem.state = "phoneSent";
  } catch (e) {
    mem.state = notAvailable(e) ? "notYetHere" : "phoneFailed";
  }
  ctx.redraw();
}

function setTopic(ctx: PageContext, topic: string): void {
  ctx.store.settings.ntfyTopic = topic;
  mem.state = "";
  void ctx.store.save();
  ctx.redraw();
}

/** A click in the block; true when it was ours. */
export function pushClick(ctx: PageContext, target: Element, random?: RandomBytes): boolean {
  const summary = target.closest("[data-qr-section] > summary");
  if (summary) {
    // The details element folds itself; the choice is kept for the next drawing.
    const details = summary.parentElement as HTMLDetailsElement;
    if (details.dataset.qrSection === "stores") mem.storesOpen = !details.open;
    else mem.topicOpen = !details.open;
    return true;
  }
  const btn = target.closest("button");
  if (!btn) return false;
  if (btn.hasAttribute("data-topic-new")) setTopic(ctx, newTopic(random));
  else if (btn.hasAttribute("data-topic-own")) {
    const field = btn.ownerDocument.querySelector<HTMLInputElement>("input[data-topic]");
    field?.focus();
    field?.select();
  } else if (btn.hasAttribute("data-push-test")) void testPush(ctx);
  else return false;
  return true;
}

/** The channel field lost its focus with a new value. */
export function pushChange(ctx: PageContext, target: Element): boolean {
  if (!(target instanceof HTMLInputElement) || !target.hasAttribute("data-topic")) return false;
  setTopic(ctx, cleanTopic(target.value));
  return true;
}
