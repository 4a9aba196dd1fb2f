import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { phoneLinkInner, qrBox, STORE_CODES } from "./phoneLink";
import { setLanguage } from "./strings";
import { decodeSvg } from "./testdata/qrDecode";

afterEach(() => setLanguage("en"));

describe("the phone-link block", () => {
  it("shows only its explanation before the first phone_state answer", () => {
    const html = phoneLinkInner(null);
    expect(html).toContain("Brimwick for Android");
    expect(html).not.toContain('class="note"');
  });

  it("adds the not-available note once phone_state says so", () => {
    expect(phoneLinkInner({ available: false, phones: [] })).toContain('<p class="note">The phone link is not available on Linux.</p>');
    setLanguage("de");
    expect(phoneLinkInner({ available: false })).not.toContain("not available");
  });
});

describe("the QR boxes", () => {
  it("draws a 104 px code that reads back, over its caption, as a button for a link", () => {
    const html = qrBox("ntfy://ntfy.sh/limits-0123456789abcdef0123", "Android", "ntfy-android");
    expect(html).toMatch(/^<button type="button" class="qr-box" data-link="ntfy-android"><svg [^>]*width="104" height="104"/);
    expect(html).toContain('<span class="qr-caption">Android</span>');
    expect(decodeSvg(html)?.data).toBe("ntfy://ntfy.sh/limits-0123456789abcdef0123");
    expect(qrBox("x", "Web")).toMatch(/^<div class="qr-box"><svg /);
  });

  it("says when a text is too long for a code, and escapes the caption", () => {
    const html = qrBox("y".repeat(135), "<b>caption</b>");
    expect(html).not.toContain("<svg");
    expect(html).toContain('<span class="qr-too-long">Too long for a QR code</span>');
    expect(html).toContain("&lt;b&gt;caption&lt;/b&gt;");
  });

  it("draws the two store codes, each opening its store page", () => {
    const open = STORE_CODES.map((s) => qrBox(s.url, s.caption, s.link)).join("");
    const boxes = [...open.matchAll(/<button type="button" class="qr-box" data-link="([^"]+)">(<svg.*?<\/svg>)<span class="qr-caption">([^<]+)</g)];
    expect(boxes.map((b) => [b[1], b[3]])).toEqual([["ntfy-ios", "App Store"], ["ntfy-android", "Google Play"]]);
    for (const [i, b] of boxes.entries()) expect(decodeSvg(b[2]!)?.data).toBe(STORE_CODES[i]!.url);
  });

  it("holds the same store addresses as the native link table", () => {
    const links = readFileSync(join(import.meta.dirname, "..", "src", "commands", "links.cpp"), "utf8");
    for (const s of STORE_CODES) expect(links).toContain(`{"${s.link}", "${s.url}"}`);
  });
});
