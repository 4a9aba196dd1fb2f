// The pace colour scale: green while use runs behind the time, amber on it, red ahead of it.
const STOPS: ReadonlyArray<readonly [number, readonly [number, number, number]]> = [
  [-1, [52, 199, 120]],
  [-0.25, [52, 199, 120]],
  [0, [235, 190, 45]],
  [1, [224, 56, 56]],
];

export const RED = "rgb(224,56,56)";

export function paceRgb(p: number): string {
  if (typeof p !== "number" || Number.isNaN(p)) return RED;
  const first = STOPS[0]!;
  if (p <= first[0]) return rgb(first[1]);
  for (let i = 1; i < STOPS.length; i++) {
    const [b, hi] = STOPS[i]!;
    if (b < p) continue;
    const [a, lo] = STOPS[i - 1]!;
    const k = (p - a) / (b - a);
    return rgb([0, 1, 2].map((c) => Math.trunc(lo[c]! + (hi[c]! - lo[c]!) * k)) as unknown as [number, number, number]);
  }
  return RED;
}

// A gauge without a pace: full is green, half amber, empty red.
export function levelRgb(level: number): string {
  return paceRgb(1 - 2 * (Math.min(100, level) / 100));
}

// The bar's track tint for a hot pace: the same colour at alpha 0.3.
export function trackTint(colour: string): string {
  return colour.replace("rgb(", "rgba(").replace(")", ",0.3)");
}

function rgb(c: readonly [number, number, number]): string {
  return `rgb(${c[0]},${c[1]},${c[2]})`;
}
