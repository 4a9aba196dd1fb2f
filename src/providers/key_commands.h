#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "platform/clock.h"
#include "providers/keystore.h"
#include "util/result.h"

// The bodies of the key commands: save, state and removal of the key of Manus and of the six
// keyed providers. Each reply is JSON text; each failure is the rejection text.
namespace aviary::providers {

// What the bodies reach. Copied into each call; every pointer and hook must stay valid while a
// call runs (the application keeps them for its whole life).
struct KeyCommandEnv {
  Keystore* keystore = nullptr;
  asio::thread_pool* blocking = nullptr;  // keyring calls and the detection pass run here
  const platform::Clock* clock = nullptr;
  std::filesystem::path data_dir;
  std::function<void(std::size_t source)> clear_source;  // under the slot's lock
  std::function<void()> detect_sources;                  // blocking: the detection pass
  std::function<void()> spawn_refresh;                   // starts a cycle, does not wait
};

// 1 to 512 bytes of UTF-8 without white space or control characters. The caller trims first.
bool valid_token_text(std::string_view text);

// "••••" for a key of at most 8 characters, else "••••" and its last four characters.
std::string mask_key(std::string_view key);

// provider_key_save {id, key}: checks the key with the provider, stores it, clears the source's
// slot, runs detection and starts a refresh; replies the masked key as a JSON string.
asio::awaitable<Result<std::string>> provider_key_save(KeyCommandEnv env, std::string id,
                                                       std::string key);
// provider_key_state {id}: {"masked": text or null, "set": bool}.
asio::awaitable<Result<std::string>> provider_key_state(KeyCommandEnv env, std::string id);
// provider_key_remove {id}: deletes the key and the region memory, clears the slot, runs
// detection and starts a refresh; replies "null". The keyring and the detection pass run on the
// blocking pool, so bind it as an asynchronous body: the reply still comes only once all is done.
asio::awaitable<Result<std::string>> provider_key_remove(KeyCommandEnv env, std::string id);

// The Manus forms: the same bodies with the id "manus".
asio::awaitable<Result<std::string>> manus_key_save(KeyCommandEnv env, std::string key);
asio::awaitable<Result<std::string>> manus_key_state(KeyCommandEnv env);
asio::awaitable<Result<std::string>> manus_key_remove(KeyCommandEnv env);

}  // namespace aviary::providers
