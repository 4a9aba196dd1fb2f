// The reason text of a start result, in the user's words.
import { t } from "./strings";

export interface StartResult {
  outcome?: unknown;
  reason?: unknown;
  model?: unknown;
  code?: unknown;
}

const REASONS: Record<string, string> = {
  modelUnsupported: "startWhyModel",
  signedOut: "startWhySignedOut",
  limit: "startWhyLimit",
  network: "startWhyNetwork",
};

/** Why a start went as it did; "" for a plain success. */
export function whyText(r: StartResult, name: string): string {
  const model = typeof r.model === "string" ? r.model : "";
  if (r.outcome === "ok") return r.reason === "modelUnsupported" && model ? t("startWhyRetried", { name, model }) : "";
  const reason = typeof r.reason === "string" ? REASONS[r.reason] : undefined;
  if (reason) return t(reason, { name, model });
  if (r.outcome === "timeout") return t("asTimeout", { name });
  if (r.outcome === "exit") return t("asToolExit", { name, code: typeof r.code === "number" ? r.code : -1 });
  if (r.outcome === "noStart") return t("startWhyNoStart", { name });
  return t("asNotReady", { name });
}
