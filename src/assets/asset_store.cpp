/*
 * Finds compiled-in pages by key and decompresses them on demand. AssetStore::get scans its
 * entries in order and hands the match to brotli_decompress, which grows one output vector until
 * the stream ends or the limit is passed. A missing key and a failed decompression both come back
 * as nullopt.
 */
#include "assets/asset_store.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "assets/builtin_assets.h"

namespace quorila::assets {
namespace {

// Frees the decoder on every way out of brotli_decompress, the early returns included.
struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> data,
                                                           std::size_t limit) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  std::vector<std::uint8_t> out;
  const std::uint8_t* next_in = data.data();
  std::size_t available_in = data.size();
  // One byte past the limit is room enough to tell that it was exceeded.
  std::size_t chunk = std::min(std::max<std::size_t>(4096, data.size() * 4), limit + 1);
  for (;;) {
    const std::size_t used = out.size();
    out.resize(used + chunk);
    // Worked out anew on each pass, because the resize above may have moved the buffer. The input
    // pointer and count carry over from pass to pass.
    std::uint8_t* next_out = out.data() + used;
    std::size_t available_out = chunk;
    const BrotliDecoderResult r = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.resize(used + (chunk - available_out));
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Anything after the end of the stream means the entry is damaged.
        if (available_in != 0 || out.size() > limit) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        if (out.size() > limit) return std::nullopt;
        // The total never goes beyond limit + 1. With a limit of 10000 and a first chunk of 4096,
        // the second is min(8192, 5905) = 5905, which makes 10001.
        chunk = std::min(chunk * 2, limit - out.size() + 1);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated: all input was given
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

AssetStore::AssetStore(std::span<const AssetEntry> entries)
    : entries_(entries.begin(), entries.end()) {}

AssetStore AssetStore::builtin() { return AssetStore(builtin_asset_entries()); }

std::optional<std::vector<std::uint8_t>> AssetStore::get(std::string_view key) const {
  // If a key occurs twice, the first entry wins.
  for (const AssetEntry& e : entries_) {
    if (e.key == key) return brotli_decompress(e.compressed);
  }
  return std::nullopt;
}

std::optional<std::size_t> AssetStore::compressed_size(std::string_view key) const {
  for (const AssetEntry& e : entries_) {
    if (e.key == key) return e.compressed.size();
  }
  return std::nullopt;
}

}  // namespace quorila::assets
