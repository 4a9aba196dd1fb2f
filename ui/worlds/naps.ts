// The nap plan: when each of the two birds dozes. Planned naps run on the time the world was
// seen; while nobody is at the computer the birds doze and wake in bouts instead.
import type { Random } from "./director";

export type Ms = [number, number];

export interface AwayBouts {
  sleep: Ms;
  wake: Ms;
}

export interface Naps {
  seenMs: number;
  next: [number, number];
  until: [number, number];
  blockUntil: number;
  awayUntil: [number, number];
  awayAsleep: [boolean, boolean];
}

export interface NapInput {
  now: number;
  dtSeen: number;
  mood: string;
  idleS: number;
  sleepAfterS: number;
  clickAwakeUntil: [number, number];
  awayBouts: AwayBouts | null;
}

const FIRST_NAP: Ms = [600_000, 900_000];
const SECOND_AFTER: Ms = [360_000, 720_000];
const LATER_GAP: Ms = [900_000, 1_500_000];
const NAP_LENGTH: [Ms, Ms] = [[90_000, 180_000], [60_000, 120_000]];
const BLOCK_LOW = 600_000;
const BLOCK_STRICT = 900_000;
const LOOK_AGAIN = 60_000;
const AWAY_WAIT = 900_000;
// The first slot counts nobody present only after twice the sleep-after time.
const NOBODY_FACTOR = [2, 1];

const draw = (r: Ms, random: Random) => r[0] + random() * (r[1] - r[0]);

export function newNaps(): Naps {
  return { seenMs: 0, next: [0, 0], until: [0, 0], blockUntil: 0, awayUntil: [0, 0], awayAsleep: [false, false] };
}

// Steps the plan in place and answers, per slot, whether its bird sleeps now.
export function napStep(plan: Naps, input: NapInput, random: Random): [boolean, boolean] {
  const { now } = input;
  plan.seenMs += Math.max(0, input.dtSeen);
  if (plan.next[0] === 0) plan.next[0] = draw(FIRST_NAP, random);
  if (plan.next[1] === 0) plan.next[1] = plan.next[0] + draw(SECOND_AFTER, random);

  const block = input.mood === "low" ? BLOCK_LOW : input.mood === "critical" || input.mood === "empty" ? BLOCK_STRICT : 0;
  if (block > 0) {
    plan.blockUntil = Math.max(plan.blockUntil, now + block);
    plan.until = [0, 0];
  }

  const asleep: [boolean, boolean] = [false, false];
  for (const slot of [0, 1] as const) {
    const other = (1 - slot) as 0 | 1;
    const woken = input.clickAwakeUntil[slot] > now;
    if (woken) plan.until[slot] = 0;
    const nobody = input.idleS >= input.sleepAfterS * NOBODY_FACTOR[slot]!;
    const away = nobody && input.awayBouts !== null;
    if (away) plan.next[slot] = Math.max(plan.next[slot], plan.seenMs + AWAY_WAIT);

    const napping = plan.until[slot] > now;
    if (!napping && !away && plan.seenMs >= plan.next[slot]) {
      if (woken || now < plan.blockUntil) plan.next[slot] = plan.seenMs + LOOK_AGAIN;
      else if (!(plan.until[other] > now)) {
        plan.until[slot] = now + draw(NAP_LENGTH[slot], random);
        plan.next[slot] = plan.seenMs + draw(LATER_GAP, random);
      }
    }

    if (!nobody) {
      plan.awayUntil[slot] = 0;
      plan.awayAsleep[slot] = false;
    } else if (input.awayBouts) {
      const bouts = input.awayBouts;
      if (plan.awayUntil[slot] === 0) {
        plan.awayAsleep[slot] = true;
        plan.awayUntil[slot] = now + draw(bouts.sleep, random);
      } else if (now >= plan.awayUntil[slot]) {
        plan.awayAsleep[slot] = !plan.awayAsleep[slot];
        plan.awayUntil[slot] = now + draw(plan.awayAsleep[slot] ? bouts.sleep : bouts.wake, random);
      }
    }

    const awaySleeps = nobody && (input.awayBouts === null || plan.awayAsleep[slot]);
    asleep[slot] = (awaySleeps && !woken) || (!away && plan.until[slot] > now);
  }
  return asleep;
}
