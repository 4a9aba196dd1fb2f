// Exits 77 (ctest's SKIP_RETURN_CODE for the real-app tests) with the reason when playwright-core
// cannot be found, 0 when it can: a harness file without it would skip every test and pass.
import { loadPlaywright } from "./app.mjs";

if (!loadPlaywright()) {
  console.log("skipped: playwright-core is not installed");
  process.exit(77);
}
