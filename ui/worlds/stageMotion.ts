// The stage's lamp light and its layers' motion, as pure functions of time and drawn numbers.
export const LIGHT_EVERY_MS = 60_000;
export const RETRY_MS = 8_000;
export const SWAY_MAX_DEG = 2.4;
export const GUST_MAX_DEG = 2.2;
export const GUST_REBOUND = 0.2;
export const REST_DEG = 0.01;
export const LAMP_ON_H = 17;
export const LAMP_OFF_H = 6;
export const LAMP_FADE_MIN = 20;

export function smooth(x: number): number {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  return x * x * (3 - 2 * x);
}

/** The lamp's light, 0 to 1, at a local time: on from 17:00, out by 06:00, fading over 20 minutes. */
export function lampLevel(at: Date): number {
  const m = at.getHours() * 60 + at.getMinutes() + at.getSeconds() / 60;
  const on = LAMP_ON_H * 60;
  const off = LAMP_OFF_H * 60;
  if (m >= on) return smooth((m - on) / LAMP_FADE_MIN);
  if (m < off - LAMP_FADE_MIN) return 1;
  return smooth((off - m) / LAMP_FADE_MIN);
}

export interface Sway {
  amplitude: number;
  period: number;
  decay: number;
  rise: number;
  direction: 1 | -1;
}

export interface Gust {
  amplitude: number;
  rise: number;
  hold: number;
  flutter: number;
  back: number;
}

const between = (random: () => number, lo: number, hi: number) => lo + (hi - lo) * random();

export function drawSway(random: () => number): Sway {
  return {
    amplitude: between(random, 0.9, SWAY_MAX_DEG),
    period: between(random, 2300, 3100),
    decay: between(random, 3800, 6500),
    rise: between(random, 500, 900),
    direction: random() < 0.5 ? -1 : 1,
  };
}

export function drawGust(random: () => number): Gust {
  return {
    amplitude: between(random, 1.1, GUST_MAX_DEG / 1.1),
    rise: between(random, 700, 1200),
    hold: between(random, 900, 2600),
    flutter: between(random, 520, 760),
    back: between(random, 2100, 2800),
  };
}

export function swayLength(s: Sway): number {
  return s.decay * Math.log(s.amplitude / REST_DEG);
}

export function swayAngle(s: Sway, t: number): number {
  if (t <= 0 || t >= swayLength(s)) return 0;
  const rise = 1 - Math.exp(-t / s.rise);
  return s.direction * s.amplitude * rise * rise * Math.exp(-t / s.decay) * Math.sin((2 * Math.PI * t) / s.period);
}

function gustReturn(g: Gust): { omega: number; tau: number } {
  const omega = (2 * Math.PI) / g.back;
  return { omega, tau: Math.PI / Math.log(1 / GUST_REBOUND) / omega };
}

export function gustLength(g: Gust): number {
  const { omega, tau } = gustReturn(g);
  return g.rise + g.hold + tau * Math.log((g.amplitude * Math.sqrt(1 + 1 / (omega * tau) ** 2)) / REST_DEG);
}

export function gustAngle(g: Gust, t: number): number {
  if (t <= 0 || t >= gustLength(g)) return 0;
  if (t <= g.rise) return g.amplitude * smooth(t / g.rise);
  const h = t - g.rise;
  if (h <= g.hold) {
    const w2 = Math.sin((Math.PI * h) / g.hold);
    return g.amplitude * (1 + 0.1 * Math.sin((2 * Math.PI * h) / g.flutter) * w2 * w2);
  }
  const u = h - g.hold;
  const { omega, tau } = gustReturn(g);
  return g.amplitude * Math.exp(-u / tau) * (Math.cos(omega * u) + Math.sin(omega * u) / (omega * tau));
}

/** The quiet time before a mover's next episode. */
export function quietMs(kind: "sway" | "gust", random: () => number): number {
  return kind === "sway" ? between(random, 24_000, 80_000) : between(random, 20_000, 65_000);
}
