#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include <asio/awaitable.hpp>

#include "providers/keystore.h"
#include "util/json_write.h"
#include "util/result.h"

// What the usage engine needs of the key-based sources (Manus and the six keyed rows).
namespace aviary::providers {

// The credential entry of source `s`; null for sources without a key.
const KeystoreEntry* key_entry_for_source(std::size_t s);

// Detection: a key-based source counts as configured only once its cache slot holds a key
// ("not read yet" does not count). False for other sources.
bool source_key_configured(Keystore& store, std::size_t s);

// The source's read with its stored key (empty when none): the keyed fetch for 5 to 10, the
// Manus fetch for 0, "<id>: no reader" otherwise.
asio::awaitable<Result<json::Json>> fetch_key_source(std::size_t s, std::string key,
                                                     std::filesystem::path data_dir,
                                                     std::int64_t now_ms);

}  // namespace aviary::providers
