// The placeholder page store and its compiled-in tables.
#include "embedded_page_store.hpp"

#include <brotli/decode.h>

#include <array>

// The brotli-compressed bytes of the one page, resolved at link time.
extern const std::uint8_t sorrelkite_index_html_br[];
extern const std::size_t sorrelkite_index_html_br_size;

namespace sorrelkite {
namespace {

// The only entry; get and list iterate over the description's pages rather than this array.
const std::array<EmbeddedPage, 1> kPages{{
    {"/index.html", {sorrelkite_index_html_br, sorrelkite_index_html_br_size}},
}};

// Decodes in 4096-byte chunks, looping while the decoder reports it needs more output. Any other
// result ends the loop. Truncated input (needs more input) or corrupt data gives nullopt, and so
// does input left over after the stream ends.
std::optional<std::vector<std::uint8_t>> decode_brotli(std::span<const std::uint8_t> in) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  const std::uint8_t* next_in = in.data();
  std::size_t avail_in = in.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t chunk[4096];
    std::uint8_t* next_out = chunk;
    std::size_t avail_out = sizeof chunk;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // next_out has moved past the bytes written, so only the decoded part of the chunk is
    // appended.
    out.insert(out.end(), chunk, next_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

}  // namespace

// This build carries no policy hashes, either global or per page.
EmbeddedPageStoreDescription embedded_page_store_description() { return {kPages, {}, {}}; }

// A linear scan with an exact path match that decodes again on every call. An unknown path and a
// page that fails to decode both give nullopt.
std::optional<std::vector<std::uint8_t>> EmbeddedPageStore::get(std::string_view path) const {
  for (const auto& page : d_.pages) {
    if (page.path == path) return decode_brotli(page.brotli);
  }
  return std::nullopt;
}

// Lists the compressed bytes as stored, not decoded ones.
std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> EmbeddedPageStore::list() const {
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> out;
  for (const auto& page : d_.pages) out.emplace_back(page.path, page.brotli);
  return out;
}

// Global hashes come first, followed by the hashes of every entry whose path matches exactly.
// Duplicates are kept.
std::vector<std::string_view> EmbeddedPageStore::policy_hashes(std::string_view path) const {
  std::vector<std::string_view> out(d_.global_policy_hashes.begin(), d_.global_policy_hashes.end());
  for (const auto& entry : d_.page_policy_hashes) {
    if (entry.path == path) out.insert(out.end(), entry.hashes.begin(), entry.hashes.end());
  }
  return out;
}

}  // namespace sorrelkite
