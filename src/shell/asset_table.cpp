#include "shell/asset_table.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace aviary::assets {

std::uint32_t key_hash(std::string_view key, std::uint32_t seed) {
  std::uint32_t h = 2166136261u ^ (seed * 0x9e3779b9u);
  for (unsigned char c : key) {
    h ^= c;
    h *= 16777619u;
  }
  h ^= h >> 15;
  h *= 0x2c1b3c6du;
  h ^= h >> 12;
  return h;
}

namespace {

std::size_t bucket_count(std::size_t keys) { return std::max<std::size_t>(1, (keys + 3) / 4); }

}  // namespace

Layout build_layout(const std::vector<std::string>& keys) {
  const std::size_t n = keys.size();
  const std::size_t r = bucket_count(n);
  std::vector<std::vector<std::size_t>> buckets(r);
  for (std::size_t i = 0; i < n; ++i) buckets[key_hash(keys[i], 0) % r].push_back(i);
  std::vector<std::size_t> order(r);
  std::iota(order.begin(), order.end(), 0);
  // Fullest buckets first, while most slots are free.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  Layout out;
  out.seeds.assign(r, 0);
  out.slot_of_key.assign(n, 0);
  std::vector<bool> used(n, false);
  for (std::size_t b : order) {
    if (buckets[b].empty()) continue;
    for (std::uint32_t seed = 1;; ++seed) {
      if (seed == 0) throw std::runtime_error("no perfect hash for these keys");
      std::vector<std::size_t> slots;
      bool fits = true;
      for (std::size_t k : buckets[b]) {
        std::size_t s = key_hash(keys[k], seed) % n;
        if (used[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) {
          fits = false;
          break;
        }
        slots.push_back(s);
      }
      if (!fits) continue;
      out.seeds[b] = seed;
      for (std::size_t j = 0; j < slots.size(); ++j) {
        used[slots[j]] = true;
        out.slot_of_key[buckets[b][j]] = slots[j];
      }
      break;
    }
  }
  return out;
}

const Entry* find(const Table& table, std::string_view key) {
  if (table.slots.empty() || table.seeds.empty()) return nullptr;
  std::uint32_t seed = table.seeds[key_hash(key, 0) % table.seeds.size()];
  const Entry& e = table.slots[key_hash(key, seed) % table.slots.size()];
  return e.key == key ? &e : nullptr;
}

}  // namespace aviary::assets
