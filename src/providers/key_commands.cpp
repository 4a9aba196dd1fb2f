#include "providers/key_commands.h"

#include <exception>
#include <optional>

#include "engine/sources.h"
#include "providers/keyed.h"
#include "providers/manus.h"
#include "runtime/runtime.h"
#include "util/json_write.h"
#include "util/text.h"

namespace aviary::providers {

namespace {

constexpr std::string_view kBullets = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

// The next scalar value of valid UTF-8.
char32_t next_scalar(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  const std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  char32_t c = len == 1 ? b0 : b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k)
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return c;
}

struct KeyKind {
  std::size_t source = 0;
  const KeyedProvider* row = nullptr;  // null: Manus
  const KeystoreEntry* entry = nullptr;
};

Result<KeyKind> key_kind(std::string_view id) {
  const engine::SourceDef* def = engine::source_by_id(id);
  if (def == nullptr) def = engine::source_by_code(id);
  if (def == nullptr) return err("unknown source");
  if (const KeyedProvider* row = keyed_provider_for_source(def->index)) {
    return KeyKind{def->index, row, row->credential};
  }
  if (def->index == engine::kManus) return KeyKind{def->index, nullptr, &manus_entry()};
  return err("this source has no key");
}

// Whether the provider took the key; otherwise the reply text.
asio::awaitable<Result<std::optional<std::string_view>>> try_key(const KeyKind& kind,
                                                                 const std::string& key,
                                                                 std::int64_t now_ms) {
  using Region = std::optional<std::string_view>;
  if (kind.row == nullptr) {
    ManusRead read = co_await fetch_manus(key);
    if (read.value) co_return Region{};
    const bool unexpected =
        std::string_view(read.value.error()).starts_with("manus: unexpected answer");
    // An answer of unknown shape still came from Manus; an explicit refusal did not take the key.
    if (unexpected && !read.refused) co_return Region{};
    co_return err(unexpected ? "Manus key not accepted" : read.value.error());
  }
  const KeyedProvider& row = *kind.row;
  if (!row.prefixes.empty()) {
    bool admin = false;
    for (const auto p : row.prefixes) admin = admin || std::string_view(key).starts_with(p);
    if (!admin) co_return err(std::string(row.name) + " key is not an admin key");
  }
  HostLoopOutcome outcome = co_await try_keyed_hosts(row, key, keyed_request_urls(row, now_ms));
  if (!outcome.answered) co_return err(host_loop_failure(row, outcome));
  co_return Region{outcome.region};
}

// Clears the slot, runs detection off the caller's thread and starts one cycle.
asio::awaitable<void> after_key_change(const KeyCommandEnv& env, std::size_t source) {
  if (env.clear_source) env.clear_source(source);
  if (env.detect_sources) {
    try {
      co_await rt::on_blocking(*env.blocking, [&env] { env.detect_sources(); });
    } catch (const std::exception&) {
      // The next cycle runs detection again.
    }
  }
  if (env.spawn_refresh) env.spawn_refresh();
}

}  // namespace

bool valid_token_text(std::string_view text) {
  if (text.empty() || text.size() > 512 || !text::is_valid_utf8(text)) return false;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_scalar(text, i);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || text::is_white_space(c)) return false;
  }
  return true;
}

std::string mask_key(std::string_view key) {
  if (text::scalar_count(key) <= 8) return std::string(kBullets);
  // Back up over four sequences: a lead byte ends each step.
  std::size_t at = key.size();
  for (int n = 0; n < 4 && at > 0; ++n) {
    do {
      --at;
    } while (at > 0 && (static_cast<unsigned char>(key[at]) & 0xC0) == 0x80);
  }
  return std::string(kBullets) + std::string(key.substr(at));
}

asio::awaitable<Result<std::string>> provider_key_save(KeyCommandEnv env, std::string id,
                                                       std::string key) {
  auto kind = key_kind(id);
  if (!kind) co_return err(kind.error());
  const std::string trimmed(text::trim_white_space(key));
  if (!valid_token_text(trimmed)) {
    co_return err(kind->row != nullptr ? std::string(kind->row->name) + " key looks wrong"
                                       : std::string("Manus key looks wrong"));
  }
  auto accepted = co_await try_key(*kind, trimmed, env.clock->unix_millis());
  if (!accepted) co_return err(accepted.error());

  Keystore* store = env.keystore;
  const KeystoreEntry* entry = kind->entry;
  auto stored = co_await rt::on_blocking(
      *env.blocking, [store, entry, &trimmed] { return keystore_set(*store, *entry, trimmed); });
  if (!stored) co_return err(stored.error());
  if (kind->row != nullptr) {
    // A single-host row has nothing to remember.
    set_key_host(env.data_dir, kind->row->id,
                 kind->row->hosts.size() >= 2 ? *accepted : std::nullopt);
  }

  std::string reply = json::write(json::Json(mask_key(trimmed)));
  co_await after_key_change(env, kind->source);
  co_return reply;
}

asio::awaitable<Result<std::string>> provider_key_state(KeyCommandEnv env, std::string id) {
  auto kind = key_kind(id);
  if (!kind) co_return err(kind.error());
  std::optional<std::string> key;
  try {
    Keystore* store = env.keystore;
    const KeystoreEntry* entry = kind->entry;
    key = co_await rt::on_blocking(*env.blocking,
                                   [store, entry] { return keystore_get(*store, *entry); });
  } catch (const std::exception&) {
    key.reset();
  }
  json::Json reply = {{"set", key.has_value()},
                      {"masked", key ? json::Json(mask_key(*key)) : json::Json(nullptr)}};
  co_return json::write(reply);
}

asio::awaitable<Result<std::string>> provider_key_remove(KeyCommandEnv env, std::string id) {
  auto kind = key_kind(id);
  if (!kind) co_return err(kind.error());
  Keystore* store = env.keystore;
  const KeyKind k = *kind;
  auto removed = co_await rt::on_blocking(*env.blocking, [store, k, &env]() -> Result<void> {
    auto done = keystore_delete(*store, *k.entry);
    if (done && k.row != nullptr) set_key_host(env.data_dir, k.row->id, std::nullopt);
    return done;
  });
  if (!removed) co_return err(removed.error());
  co_await after_key_change(env, kind->source);
  co_return std::string("null");
}

asio::awaitable<Result<std::string>> manus_key_save(KeyCommandEnv env, std::string key) {
  co_return co_await provider_key_save(std::move(env), "manus", std::move(key));
}

asio::awaitable<Result<std::string>> manus_key_state(KeyCommandEnv env) {
  co_return co_await provider_key_state(std::move(env), "manus");
}

asio::awaitable<Result<std::string>> manus_key_remove(KeyCommandEnv env) {
  co_return co_await provider_key_remove(std::move(env), "manus");
}

}  // namespace aviary::providers
