// Loopback stand-ins for the keyed providers' hosts, and keys put straight into the session's
// keyring. A build made with AVIARY_TEST_API_OVERRIDE=ON sends every provider request to
// AVIARY_TEST_API_BASE + "/<region>" + the provider's path.
import { spawn } from "node:child_process";
import http from "node:http";

import { run } from "./app.mjs";

// Answers the OpenRouter key request for `key` only, and keeps every request it saw.
export async function openRouterPeer(key) {
  const seen = [];
  const server = http.createServer((req, res) => {
    seen.push({ url: req.url, auth: req.headers.authorization });
    if (req.url?.endsWith("/api/v1/key") && req.headers.authorization === `Bearer ${key}`) {
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify({ data: { label: "test", usage: 1.5, limit: 10, limit_remaining: 8.5 } }));
    } else {
      res.writeHead(401, { "content-type": "application/json" });
      res.end(JSON.stringify({ error: { code: 401, message: "No auth credentials found" } }));
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    server,
    seen,
    base: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => {
      server.close(resolve);
      server.closeAllConnections();
    }),
  };
}

// Stores a provider key the way the app does (its schema name, service and account), before the
// app starts; `service` is the entry's full name, e.g. "Brimwick Aviary OpenRouter".
export function storeKey(service, account, secret) {
  return new Promise((resolve, reject) => {
    const child = spawn("secret-tool", ["store", `--label=${service}`,
      "xdg:schema", "com.fenwold.brimwick.aviary.Key", "service", service, "account", account],
    { stdio: ["pipe", "ignore", "pipe"] });
    let err = "";
    child.stderr.on("data", (d) => { err += d; });
    child.on("error", reject);
    child.on("exit", (code) => (code === 0 ? resolve() : reject(new Error(`secret-tool store left with ${code}: ${err}`))));
    child.stdin.end(secret);
  });
}

// The stored key, or null when the keyring holds none under these names.
export async function lookupKey(service, account) {
  try {
    return await run("secret-tool", ["lookup", "xdg:schema", "com.fenwold.brimwick.aviary.Key", "service", service, "account", account]);
  } catch (e) {
    if (e.code === 1) return null;  // secret-tool says "not found" with exit code 1
    throw e;
  }
}
