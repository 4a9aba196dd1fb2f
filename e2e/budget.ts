// How long a page test may take. All the waits of one test share a deadline a minute after the
// test starts (e2e/page.ts keeps every page's timeout at what is left of it), and vitest's budget
// for the test lies beyond that deadline: a slow test fails with the condition it waited for,
// never with vitest's own timeout while its waits still run.
export const WAIT_MS = 60_000;
export const TEST_BUDGET_MS = WAIT_MS + 30_000;
// Starting a browser in beforeAll: Chromium's first start on a cold machine is slow.
export const LAUNCH_MS = 120_000;
export const HOOK_BUDGET_MS = LAUNCH_MS + 30_000;
