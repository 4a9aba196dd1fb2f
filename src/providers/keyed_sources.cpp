#include "providers/keyed_sources.h"

#include "engine/sources.h"
#include "providers/keyed.h"
#include "providers/manus.h"

namespace aviary::providers {

const KeystoreEntry* key_entry_for_source(std::size_t s) {
  if (s == engine::kManus) return &manus_entry();
  const KeyedProvider* row = keyed_provider_for_source(s);
  return row != nullptr ? row->credential : nullptr;
}

bool source_key_configured(Keystore& store, std::size_t s) {
  const KeystoreEntry* entry = key_entry_for_source(s);
  return entry != nullptr && keystore_status(store, entry->slot) == 1;
}

asio::awaitable<Result<json::Json>> fetch_key_source(std::size_t s, std::string key,
                                                     std::filesystem::path data_dir,
                                                     std::int64_t now_ms) {
  if (s == engine::kManus) co_return co_await fetch_manus_usage(std::move(key));
  const KeyedProvider* row = keyed_provider_for_source(s);
  if (row == nullptr) {
    const std::string id = s < engine::kSourceCount ? std::string(engine::SOURCES[s].id) : "source";
    co_return err(id + ": no reader");
  }
  co_return co_await fetch_keyed_usage(*row, std::move(key), std::move(data_dir), now_ms);
}

}  // namespace aviary::providers
