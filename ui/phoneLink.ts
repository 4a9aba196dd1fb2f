// The phone-link block, and the QR code boxes and store codes the push block shows.
import { esc } from "./escape";
import { renderQrCodeSvg } from "./qrCode";
import { t } from "./strings";

export const QR_BOX_PX = 104;

// The ntfy app's store pages: the open_link ids and the addresses their codes hold (the same as
// the native link table's).
export const STORE_CODES = [
  { caption: "App Store", link: "ntfy-ios", url: "https://apps.apple.com/app/ntfy/id1625396347" },
  { caption: "Google Play", link: "ntfy-android", url: "https://play.google.com/store/apps/details?id=io.heckel.ntfy" },
] as const;

/** What the block reads of phone_state's answer; null before the first answer. */
export type PhoneState = Record<string, unknown> | null;

/** Heading text aside: the explanation, and once the state is known and says so, the not-available note. */
export function phoneLinkInner(state: PhoneState): string {
  let inner = `<p class="help">${esc(t("phHelp"))}</p>`;
  if (state && state.available === false) inner += `<p class="note">${esc(t("phNotAvailable"))}</p>`;
  return inner;
}

/** A 104 px code over its caption; with a link id the box is a button that opens the link. A
 * text too long for a code shows qrTooLong in its place. */
export function qrBox(text: string, caption: string, link?: string): string {
  let code: string;
  try {
    code = renderQrCodeSvg(text, QR_BOX_PX);
  } catch {
    code = `<span class="qr-too-long">${esc(t("qrTooLong"))}</span>`;
  }
  const inner = `${code}<span class="qr-caption">${esc(caption)}</span>`;
  if (link) return `<button type="button" class="qr-box" data-link="${esc(link)}">${inner}</button>`;
  return `<div class="qr-box">${inner}</div>`;
}

