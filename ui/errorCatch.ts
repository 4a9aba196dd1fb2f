// Reports the page's uncaught errors to the native side, a few per load.
import { invoke } from "./bridge";

export const JS_REPORTS_PER_LOAD = 5;
const MESSAGE_MAX = 2_000;
const STACK_MAX = 8_000;

export function errorMessage(v: unknown): string {
  if (v === null || v === undefined) return "";
  if (v instanceof Error) return v.name && v.name !== "Error" ? `${v.name}: ${v.message}` : v.message;
  if (typeof v === "string") return v;
  try {
    const json = JSON.stringify(v);
    if (json !== undefined) return json;
  } catch {
    // fall through to the plain form
  }
  return String(v);
}

export function makeReporter(page: "main" | "strip", send: (args: { message: string; stack: string; page: string }) => Promise<unknown>) {
  let left = JS_REPORTS_PER_LOAD;
  return (value: unknown, fallback = ""): void => {
    try {
      const message = (errorMessage(value) || fallback).slice(0, MESSAGE_MAX);
      if (!message || left <= 0) return;
      left--;
      const stack = value instanceof Error && typeof value.stack === "string" ? value.stack.slice(0, STACK_MAX) : "";
      send({ message, stack, page }).catch(() => {});
    } catch {
      // the catcher never throws
    }
  };
}

export function catchErrors(page: "main" | "strip"): void {
  const report = makeReporter(page, (args) => invoke("report_js_error", args));
  window.addEventListener("error", (e) => report(e.error, e.message));
  window.addEventListener("unhandledrejection", (e) => report(e.reason));
}
