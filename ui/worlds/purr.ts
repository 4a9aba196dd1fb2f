// The purring player: dozes, wakes and clicks would start and stop a purr. The birds have no purr
// sound, so it only keeps its switches and plays nothing.
import type { Purr } from "./native";

export function silentPurr(enabled: boolean, seen: boolean): Purr & { enabled: boolean; seen: boolean } {
  return {
    enabled,
    seen,
    event() {},
    setEnabled(on) {
      this.enabled = on;
    },
    setSeen(s) {
      this.seen = s;
    },
    reset() {},
  };
}
