// The pages compiled into the executable: the shell's one placeholder page,
// stored brotli-compressed and decoded on every get.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "trellis/context.hpp"

namespace sorrelkite {

struct EmbeddedPage {
  std::string_view path;
  std::span<const std::uint8_t> brotli;
};

struct PagePolicyHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;
};

// The store's three immutable tables. With a handful of entries an exact
// comparison over the path's hash bucket is the perfect hash.
struct EmbeddedPageStoreDescription {
  std::span<const EmbeddedPage> pages;
  std::span<const std::string_view> global_policy_hashes;
  std::span<const PagePolicyHashes> page_policy_hashes;
};

// The compiled-in tables of this build.
EmbeddedPageStoreDescription embedded_page_store_description();

class EmbeddedPageStore final : public trellis::AssetStore {
 public:
  explicit EmbeddedPageStore(EmbeddedPageStoreDescription description) : d_(description) {}
  void setup(trellis::App&) override {}
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override;
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list() const override;
  std::vector<std::string_view> policy_hashes(std::string_view path) const override;

 private:
  EmbeddedPageStoreDescription d_;
};

}  // namespace sorrelkite
