#!/usr/bin/env node
// Remakes tests/fuzz/corpus/<target>/: a few seeds per fuzz target, in the form that target
// reads, made from the test fixtures (tests/fixtures), the fake tools' answers (tests/fakes) and
// the documents the C++ tests read. Run it after changing a fixture or a target's input form:
//   node tests/fuzz/make_corpora.mjs
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

const tests = path.resolve(path.dirname(new URL(import.meta.url).pathname), "..");
const out = path.join(tests, "fuzz/corpus");
const fixture = (...p) => readFileSync(path.join(tests, "fixtures", ...p));
const answer = (name) => JSON.parse(fixture("answers", name).toString());
const answers = readdirSync(path.join(tests, "fixtures/answers")).filter((f) => f.endsWith(".json"));
const nul = Buffer.from([0]);
const byte = (n) => Buffer.from([n]);
const text = (s) => Buffer.from(s);
const cat = (...parts) => Buffer.concat(parts.map((p) => (typeof p === "string" ? text(p) : p)));

// A fake tool's standard output and error, run in a scratch home with `files` put there first.
function fake(tool, args, files = {}, stdin = "") {
  const home = mkdtempSync(path.join(tmpdir(), "aviary-corpus-"));
  try {
    for (const [name, body] of Object.entries(files)) {
      mkdirSync(path.dirname(path.join(home, name)), { recursive: true });
      writeFileSync(path.join(home, name), body);
    }
    let stdout;
    let stderr = "";
    try {
      stdout = execFileSync(path.join(tests, "fakes", tool), args, { env: { PATH: process.env.PATH, HOME: home }, input: stdin, stdio: ["pipe", "pipe", "pipe"] });
    } catch (e) {
      stdout = e.stdout;
      stderr = e.stderr.toString();
    }
    // The scratch home's name changes from run to run; a fixed one keeps the seeds the same.
    const fixed = (t) => t.replaceAll(home, "/home/someone");
    return { stdout: fixed(stdout.toString()), stderr: fixed(stderr) };
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

const seeds = {};
const add = (target, name, bytes) => ((seeds[target] ??= {})[name] = bytes);

// ---- general readers
for (const f of answers.slice(0, 8)) add("fuzz_json_read", f, fixture("answers", f));
add("fuzz_json_read", "codex-debug-models.json", fixture("wake", "codex-debug-models.json"));
add("fuzz_text", "agy-models.txt", fixture("wake", "agy-models.txt"));
add("fuzz_text", "answers-readme.md", fixture("answers", "README.md"));
add("fuzz_scrub", "agy-models.txt", fixture("wake", "agy-models.txt"));
add("fuzz_scrub", "grok-stderr", cat(byte(1), byte(2), "grok agent starting\ntoken=sk-abcdefghijklmnopqrstuvwx /home/someone/.grok LAST-LINE\n"));

// ---- transcripts: first byte 0 is one Claude Code line, 1 one Codex line, 2 and 3 whole files
const claudeLine = '{"parentUuid":null,"isSidechain":false,"type":"assistant","message":{"id":"msg_1","role":"assistant","content":[{"type":"text","text":"hi"}],"usage":{"input_tokens":10,"cache_creation_input_tokens":2,"cache_read_input_tokens":1,"output_tokens":5}},"timestamp":"2025-03-03T10:00:00Z"}';
const codexLine = '{"timestamp":"2025-03-03T10:00:00Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"total_tokens":999999},"last_token_usage":{"input_tokens":1,"output_tokens":2,"total_tokens":3}},"rate_limits":null}}';
add("fuzz_tokens", "claude-line", cat(byte(0), claudeLine));
add("fuzz_tokens", "codex-line", cat(byte(1), codexLine));
add("fuzz_tokens", "claude-file", cat(byte(2), claudeLine, "\n", claudeLine.replace("msg_1", "msg_2"), "\n"));
add("fuzz_tokens", "codex-file", cat(byte(3), codexLine, "\n", codexLine, "\n"));

// ---- command-line tools, as the fakes answer
for (const mode of ["limits", "signed-out", "no-limits"]) {
  add("fuzz_claude_usage", mode, text(fake("claude", ["-p", "/usage", "--output-format", "json"], { "fake-claude-mode": mode }).stdout));
}
add("fuzz_claude_auth", "signed-out", text(fake("claude", ["auth", "status"]).stdout));
add("fuzz_claude_auth", "signed-in", text('{"loggedIn":true,"authMethod":"claude.ai","apiProvider":"firstParty","email":"dev@example.com","orgName":"Dev","subscriptionType":"max"}'));
const kiroFull = "\x1b]0;kiro usage\x07\x1b[1mEstimated Usage\x1b[0m | resets on 2026-03-01 | KIRO PRO\r\nPlan: KIRO FREE\nCredits (\x1b[32m375.5\x1b[0m of 1000 covered in plan)\n\u2588\u2588\u2588 \x1b[1m62\x1b[0m%\nBonus credits: 489.999951/500 (expires in 12 days)\nOverages: Enabled\nCredits used: 3.25\n";
const kiro = fake("kiro-cli", ["chat", "--usage", "--v2"], { "fake-kiro/v2.out": kiroFull, "fake-kiro/v2.err": "warning: update available\n" });
add("fuzz_kiro_text", "full", cat(kiro.stdout, nul, kiro.stderr));
add("fuzz_kiro_text", "covered", text("Credits (12.5 of 50 covered in plan)"));
const ghUsage = '{"usageItems":[{"product":"Copilot","sku":"x","unitType":"requests","grossQuantity":"200","discountQuantity":150,"netQuantity":50},{"product":"Actions","sku":"copilot_premium_request","grossQuantity":12.5}]}';
const gh = fake("gh", ["api", "-i", "/users/octo/settings/billing/usage?ai_credit"], { "fake-gh/ai.out": `HTTP/2.0 200 OK\r\nX-OAuth-Scopes: repo, read:org\r\nX-Accepted-OAuth-Scopes: user\r\n\r\n${ghUsage}\n` });
add("fuzz_gh_reply", "usage", cat(byte(0), gh.stdout, nul, gh.stderr));
add("fuzz_gh_reply", "needs-scope", cat(byte(1), "HTTP/2.0 403\n\n{}", nul, "try: gh auth refresh -h github.com -s user"));
add("fuzz_gh_reply", "user", cat(byte(0), 'HTTP/2.0 200 OK\r\nContent-Type: application/json\r\n\r\n{"login":"octo"}'));
const grokBilling = /^billing='(.*)'$/m.exec(readFileSync(path.join(tests, "fakes/grok"), "utf8"))[1];
add("fuzz_grok_billing", "weekly", text(JSON.stringify(JSON.parse(grokBilling).result)));
for (const f of answers.filter((f) => f.startsWith("grok"))) add("fuzz_grok_billing", f, fixture("answers", f));
add("fuzz_grok_billing", "error", text('{"code":-32000,"message":"failed","data":"please run grok login first"}'));
const quotaXml = (info, refill) => {
  const esc = (s) => s.replaceAll('"', "&quot;");
  return `<application>\n  <component name="AIAssistantQuotaManager2">\n    <option name="quotaInfo" value="${esc(info)}" />\n    <option name="nextRefill" value="${esc(refill)}" />\n  </component>\n</application>\n`;
};
add("fuzz_jetbrains_xml", "monthly.xml", text(quotaXml('{"type":"AI Pro","current":"2500000","maximum":10000000,"until":"2026-04-01T00:00:00Z","topUpQuota":{"available":725600}}', '{"type":"Known","next":"2026-04-01T00:00:00Z","tariff":{"duration":"P30D"}}')));
add("fuzz_jetbrains_xml", "used-up.xml", text(quotaXml('{"type":"AI Free","current":"10000000","maximum":10000000,"until":"2026-04-01T00:00:00Z"}', '{"type":"Unknown"}')));

// ---- keyed readers: first byte picks the status (0 is 200, 4 is 401, 7 is 500)
const keyed = {
  openrouter: ['{"data":{"limit":10,"limit_remaining":5.8,"limit_reset":"daily"}}', '{"data":{"limit":4,"limit_remaining":1,"limit_reset":"monthly","usage":3,"budgets":[{"scope":"key_limit","resets_at":"2026-02-01T00:00:00"}]}}'],
  deepseek: ['{"is_available":true,"balance_infos":[{"currency":" usd ","total_balance":"12.50"},{"currency":"CNY","total_balance":3,"granted_balance":"1","topped_up_balance":2}]}', '{"is_available":false,"balance_infos":[]}'],
  kimi: ['{"code":0,"data":{"available_balance":0,"cash_balance":1.5}}', '{"code":0,"data":{"available_balance":8}}'],
  minimax: ['{"base_resp":{"status_code":0},"current_subscribe_title":" Plus ","model_remains":[{"model_name":"M2","current_interval_remaining_percent":42.7,"current_weekly_remaining_percent":100.4,"start_time":1768420800,"end_time":1768438800,"weekly_end_time":1768525200}]}', '{"base_resp":{"status_code":1004}}'],
  openai: ['{"has_more":false,"data":[{"start_time":1767312000,"results":[{"amount":{"value":1.25,"currency":"usd"}}]},{"start_time":1767225600,"results":[{"amount":{"value":"0.75","currency":"USD"}},{"amount":{"value":2,"currency":"EUR"}}]}]}'],
  anthropic: ['{"data":[{"starting_at":"2026-01-01T00:00:00Z","results":[{"amount":"1234.5","currency":"usd"},{"amount":0.0123456,"currency":"GBP"}]}]}'],
  manus: ['{"ok":true,"data":{"totalCredits":120,"nextRefreshTime":1767225600123,"refreshInterval":"Monthly","refresh_credits":"7.5","maxRefreshCredits":"x","currentPeriodEnd":"2026-02-01T00:00:00Z"}}', '{"ok":false,"data":{"totalCredits":1},"error":{"code":"invalid_key"}}'],
};
for (const [name, bodies] of Object.entries(keyed)) {
  bodies.forEach((body, i) => add(`fuzz_${name}_reader`, `answer-${i}`, cat(byte(0), body)));
  add(`fuzz_${name}_reader`, "not-accepted", cat(byte(4), "{}"));
  add(`fuzz_${name}_reader`, "server-error", cat(byte(7), '{"error":{"type":"server_error"}}'));
}

// ---- the Codex app server: the fake's answers to our three requests, in its modes
const requests = '{"id":0,"method":"initialize"}\n{"id":1,"method":"account/rateLimits/read"}\n{"id":2,"method":"account/read"}\n';
for (const mode of ["normal", "logs", "signed-out", "rate-error"]) {
  add("fuzz_codex_lines", mode, cat(byte(1), fake("codex-app-server", [], { "fake-codex-mode": mode }, requests).stdout));
}
for (const f of answers.filter((f) => f.startsWith("codex"))) {
  add("fuzz_codex_lines", f, cat(byte(0), '{"id":0,"result":{}}\n', JSON.stringify({ id: 1, result: answer(f) }), "\n"));
}

// ---- the Antigravity language server: user status, NUL, quota summary
for (const f of answers.filter((f) => f.startsWith("antigravity"))) {
  const { quotaSummary, ...status } = answer(f);
  add("fuzz_antigravity_answers", f, cat(JSON.stringify(status), nul, JSON.stringify({ response: quotaSummary })));
}

// ---- GitHub: first byte picks the status (0 is 200, 3 is 400)
add("fuzz_github_answers", "device-code", cat(byte(0), '{"device_code":"dev-123","user_code":"ABCD-EFGH","expires_in":1800,"interval":5}'));
add("fuzz_github_answers", "tokens", cat(byte(0), '{"access_token":"gho_new","token_type":"bearer","refresh_token":"ghr_new","expires_in":28800,"refresh_token_expires_in":15811200}'));
add("fuzz_github_answers", "pending", cat(byte(3), '{"error":"authorization_pending"}'));
add("fuzz_github_answers", "slow-down", cat(byte(3), '{"error":"slow_down","interval":30}'));
add("fuzz_github_answers", "record", cat(byte(0), '{"access":"gho_new","refresh":"ghr_new","expires_at":1798728800000,"refresh_expires_at":null}'));

// ---- the app's own files
add("fuzz_settings", "providers", text('\ufeff{"providers":{"kiro":"hide","codex":"show"},"errorReports":false,"ntfyTopic":"aviary-3f9c"}'));
add("fuzz_settings", "autostart", text('{"autoStart":{"on":true,"time":"07:00","repeat":true,"interval":120,"agyConsent":true,"targets":["claudeCode","codex"]},"providers":{"antigravity":"hide"}}'));
add("fuzz_accounts", "objects", text('{"list":[{"id":"claude-2","tool":"claude","added":5,"email":"a@b.c","plan":"max"},{"id":"codex-2","tool":"codex"}]}'));
add("fuzz_accounts", "arrays", text('[[["claude-3","claude",7,"a@b.c","max"],["codex-2","codex"]]]'));
add("fuzz_accounts", "damaged", text('{"list":[{"id":"claude-2","tool":"claude"},{"id":"codex-3","tool":'));
const phone = (v, records) => `{\n  "v": ${v},\n  "phones": [${records.length ? "\n" + records.join(",\n") + "\n  " : ""}]\n}`;
const phoneRecord = '    {\n      "id": "p1",\n      "device": "Pixel",\n      "pairedAt": 1735689600000,\n      "words": [\n        "owl",\n        "wren"\n      ],\n      "seq": 7,\n      "epochAt": -5,\n      "lastOk": 1735689700000,\n      "lastKey": "k1"\n    }';
add("fuzz_phone_store", "empty", text(phone(1, [])));
add("fuzz_phone_store", "one", text(phone(3, [phoneRecord])));
add("fuzz_phone_store", "array-record", text('{"v":1,"phones":[["b","Pixel \\"7\\"",-5,[],1,2,-9,null]]}'));
add("fuzz_autostart_state", "empty", text('{"lastRunDate":"","lastStartMs":0,"daily":null,"repeat":null,"last":null,"lastRemindDate":""}'));
add("fuzz_autostart_state", "full", text('{"lastRunDate":"2025-07-14","lastStartMs":-3,"daily":{"date":"2025-07-14","count":1,"lastMs":9,"retry":["codex","codex"],"retryAccounts":["claude-2"]},"repeat":{"base":7,"count":2,"lastMs":8,"retry":[],"retryAccounts":[]},"last":{"at":10,"results":[{"target":"claudeCode","outcome":"exit","code":1,"account":"claude-2"}],"counted":false,"retry":true},"lastRemindDate":"2025-07-13"}'));
add("fuzz_autostart_slot", "claimed", text('{"at":1798700000000,"slot":"daily:2026-12-31","pid":1}'));
add("fuzz_autostart_slot", "older", text('{"at":1798600000000,"slot":"daily:2026-12-30"}'));

// ---- the updater: the release manifest (first byte 0 is 200), signatures, package listings
const update = (name) => fixture("update", name);
const b64 = (name) => update(name).toString("base64");
const manifest = (version, sig) => JSON.stringify({ version, notes: "Sharper gauges.", pub_date: "2026-12-30T10:00:00Z", platforms: { "linux-x86_64": { url: "https://example.invalid/brimwick-aviary-1.0.1-linux-x86_64.tar.gz", signature: b64(sig) } } });
add("fuzz_release_manifest", "newer", cat(byte(0), manifest("1.0.1", "good.minisig")));
add("fuzz_release_manifest", "pre-release", cat(byte(0), manifest("1.2.0-rc.10+build.5", "good.minisig")));
add("fuzz_release_manifest", "no-build", cat(byte(0), '{"version":"1.0.1","notes":"","platforms":{"darwin-aarch64":{"url":"https://example.invalid/x","signature":"x"}}}'));
const pkg = update("brimwick-aviary-1.0.1-linux-x86_64.tar.gz");
for (const sig of ["good.minisig", "legacy.minisig", "wrong-key.minisig", "edited-comment.minisig"]) {
  add("fuzz_minisign", sig, cat(update(sig), nul, update("test.pub"), nul, sig === "edited-comment.minisig" ? update("brimwick-aviary-0.9.0-linux-x86_64.tar.gz") : pkg));
}
add("fuzz_minisign", "base64-forms", cat(b64("good.minisig"), nul, b64("test.pub"), nul, pkg));
const listing = (name) => execFileSync("tar", ["--list", "--verbose", "--gzip", "--quoting-style=c", "--numeric-owner", "--file", path.join(tests, "fixtures/update", name)], { env: { ...process.env, LC_ALL: "C" }, stdio: ["ignore", "pipe", "ignore"] });
for (const name of ["brimwick-aviary-1.0.1-linux-x86_64.tar.gz", "modes.tar.gz", "unsafe-device.tar.gz", "unsafe-through-link.tar.gz"]) {
  add("fuzz_tar_listing", name.replace(".tar.gz", ""), listing(name));
}

rmSync(out, { recursive: true, force: true });
for (const [target, files] of Object.entries(seeds)) {
  mkdirSync(path.join(out, target), { recursive: true });
  for (const [name, bytes] of Object.entries(files)) writeFileSync(path.join(out, target, name), bytes);
}
console.log(`${Object.keys(seeds).length} corpora in ${path.relative(process.cwd(), out) || out}`);
