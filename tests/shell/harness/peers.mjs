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

// GitHub's device-code, token and API endpoints under "/web" and "/api": the first token poll is
// pending, the next ones hand out the tokens; the API serves one user's Copilot usage.
export async function githubPeer({ userCode = "WXYZ-2345", accessToken = "gho_loopback0123SECRET" } = {}) {
  const seen = [];
  let polls = 0;
  const json = (res, status, body) => {
    res.writeHead(status, { "content-type": "application/json" });
    res.end(JSON.stringify(body));
  };
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (d) => { body += d; });
    req.on("end", () => {
      seen.push({ method: req.method, url: req.url, auth: req.headers.authorization, body });
      const url = req.url ?? "";
      if (req.method === "POST" && url === "/web/login/device/code") {
        return json(res, 200, { device_code: "dev-loopback", user_code: userCode, verification_uri: "https://github.com/login/device", expires_in: 900, interval: 5 });
      }
      if (req.method === "POST" && url === "/web/login/oauth/access_token") {
        polls += 1;
        if (polls === 1) return json(res, 400, { error: "authorization_pending" });
        return json(res, 200, { access_token: accessToken, token_type: "bearer", expires_in: 28800, refresh_token: "ghr_loopback", refresh_token_expires_in: 15000000 });
      }
      if (req.headers.authorization !== `Bearer ${accessToken}`) return json(res, 401, { message: "Bad credentials" });
      if (url === "/api/user") return json(res, 200, { login: "octo", id: 1 });
      if (url.startsWith("/api/users/octo/settings/billing/premium_request/usage")) {
        return json(res, 200, { usageItems: [{ product: "Copilot", sku: "copilot_premium_request", unitType: "requests", grossQuantity: 120, discountQuantity: 100, netQuantity: 20 }] });
      }
      return json(res, 404, { message: "Not Found" });
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    seen,
    env: { AVIARY_TEST_GITHUB_CLIENT_ID: "Iv1.loopback", AVIARY_TEST_GITHUB_WEB: `${base}/web`, AVIARY_TEST_GITHUB_API: `${base}/api` },
    close: () => new Promise((resolve) => {
      server.close(resolve);
      server.closeAllConnections();
    }),
  };
}
