// The pages compiled into the program, kept Brotli-compressed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quorila::assets {

// One compiled-in page: its key (an absolute path such as "/index.html") and
// its Brotli-compressed bytes. Both refer to storage that outlives the store.
struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> compressed;
};

// A read-only table from key to compressed page. Pages are decompressed
// afresh on every lookup; the store holds no mutable state, so one store may
// be used from several threads at once.
class AssetStore {
 public:
  explicit AssetStore(std::span<const AssetEntry> entries);

  // The pages built into this program (dist/ at build time).
  static AssetStore builtin();

  // The page stored under exactly `key`, decompressed. An entry whose data is
  // not one complete Brotli stream counts as absent.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  // Size of the compressed data stored under `key`, if there is such an entry.
  std::optional<std::size_t> compressed_size(std::string_view key) const;

  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  std::vector<AssetEntry> entries_;
};

// Decompresses one complete Brotli stream. Fails (nullopt) on malformed or
// truncated data, on bytes after the end of the stream, and on output larger
// than `limit` bytes.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> data,
                                                           std::size_t limit = 64u << 20);

}  // namespace quorila::assets
