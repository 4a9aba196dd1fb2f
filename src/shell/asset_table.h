#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The embedded assets: a perfect-hash table made at build time, so that a lookup costs one hash
// and one key compare and allocates nothing; only the decoded bytes are allocated.
namespace aviary::assets {

struct Entry {
  std::string_view key;  // the path, beginning "/"
  const unsigned char* data;  // one complete brotli stream
  std::size_t size;
};

struct Table {
  std::span<const Entry> slots;           // entry i sits at slot hash(key, seed[bucket]) % n
  std::span<const std::uint32_t> seeds;   // one per bucket
};

// FNV-1a over the key, mixed with the seed.
std::uint32_t key_hash(std::string_view key, std::uint32_t seed);

// The seed per bucket and each key's slot, for the generator. Buckets: one per four keys.
struct Layout {
  std::vector<std::uint32_t> seeds;
  std::vector<std::size_t> slot_of_key;  // by the keys' order
};
Layout build_layout(const std::vector<std::string>& keys);

// Exact match, no case folding; null when the key is not in the table.
const Entry* find(const Table& table, std::string_view key);

// The generated table of the pages' files.
const Table& embedded();

}  // namespace aviary::assets
