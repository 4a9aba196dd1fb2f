// The settings document: defaults laid under the stored document key by key.
import { isLanguage } from "./strings";

export type Settings = Record<string, unknown> & {
  hidden: unknown[];
  bar: unknown[];
  lang: string;
  welcomed: boolean;
  alerts: unknown[];
  strip: boolean;
  hideTray: boolean;
  ntfyTopic: string;
};

export function defaults(): Settings {
  return { hidden: [], bar: [], lang: "auto", welcomed: false, alerts: [90, 95], strip: false, hideTray: false, ntfyTopic: "" };
}

// Parses the stored text over the defaults; an unreadable text keeps the defaults.
export function parseSettings(text: unknown): Settings {
  const s = defaults();
  if (typeof text !== "string") return s;
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return s;
  }
  if (stored && typeof stored === "object" && !Array.isArray(stored)) Object.assign(s, stored);
  if (s.lang !== "auto" && !isLanguage(s.lang)) s.lang = "auto";
  if (!Array.isArray(s.bar)) s.bar = [];
  if (!Array.isArray(s.alerts)) s.alerts = [90, 95];
  if (s.menu === "c") s.bar = ["c:main"];
  delete s.menu;
  return s;
}
