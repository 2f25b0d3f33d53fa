// Build-time tool: writes what packaging reads from the configuration
// compiled into the app (identity, version, icons, URL schemes, the RPM
// release, the update platform keys and public key) as JSON, so that
// installing and packaging never restate it.
//   packaging_settings SOURCE_DIR OUT
// At install time, the launcher's desktop entry for the installed
// executable, on standard output:
//   packaging_settings --launcher-entry SETTINGS EXECUTABLE
// Icon files are named relative to SOURCE_DIR; each PNG is listed with the
// size it really has, read from its header. Other icon formats are not
// used on Linux.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app_config.hpp"
#include "core/desktop_entry.hpp"
#include "trellis/semver.hpp"
#include "trellis/update_descriptor.hpp"

namespace {

namespace fs = std::filesystem;

struct PngSize {
  std::uint32_t width, height;
};

// The signature, then the IHDR chunk: length, type, width, height.
std::optional<PngSize> png_size(const fs::path& file) {
  std::array<unsigned char, 24> head{};
  std::ifstream in(file, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) return std::nullopt;
  static constexpr std::array<unsigned char, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (!std::equal(kSignature.begin(), kSignature.end(), head.begin())) return std::nullopt;
  if (std::string(head.begin() + 12, head.begin() + 16) != "IHDR") return std::nullopt;
  auto be32 = [&](std::size_t at) {
    return std::uint32_t{head[at]} << 24 | std::uint32_t{head[at + 1]} << 16 | std::uint32_t{head[at + 2]} << 8 |
           std::uint32_t{head[at + 3]};
  };
  return PngSize{be32(16), be32(20)};
}

int fail(const std::string& message) {
  std::fprintf(stderr, "packaging_settings: %s\n", message.c_str());
  return 1;
}

int print_launcher_entry(const fs::path& settings_file, const std::string& executable) {
  std::ifstream in(settings_file);
  const auto settings = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (settings.is_discarded()) return fail("cannot read " + settings_file.string());
  const std::string entry = trellis::launcher_desktop_entry(
      settings.value("product_name", ""), executable, settings.value("schemes", std::vector<std::string>{}),
      settings.value("identifier", ""));
  std::fputs(entry.c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : fail("cannot write the desktop entry");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--launcher-entry") return print_launcher_entry(argv[2], argv[3]);
  if (argc != 3) return fail("usage: packaging_settings SOURCE_DIR OUT | --launcher-entry SETTINGS EXECUTABLE");
  const fs::path source = argv[1];
  const fs::path out = argv[2];

  const auto identity = sorrelkite::app_identity();
  const auto config = sorrelkite::build_app_config();
  if (!trellis::SemVer::parse(identity.version)) return fail("the version is not a semantic version: " + identity.version);

  nlohmann::json icons = nlohmann::json::array();
  for (const auto& name : config.bundle.icons) {
    if (fs::path(name).extension() != ".png") continue;
    const fs::path file = source / name;
    const auto size = png_size(file);
    if (!size) return fail("not a readable PNG file: " + file.string());
    if (size->width != size->height) return fail("the icon is not square: " + file.string());
    icons.push_back({{"file", file.string()}, {"size", std::to_string(size->width) + "x" + std::to_string(size->height)}});
  }

  const auto& deep_link = config.extensions.at("deep-link");
  const auto target = trellis::UpdateTarget::this_build();
  const auto package_key = [&target](const char* kind) {
    auto installed_by = target;
    installed_by.bundle_type = kind;
    return installed_by.platform_keys().front();
  };
  const nlohmann::json settings = {
      {"product_name", identity.product_name},
      {"version", identity.version},
      {"identifier", identity.identifier},
      {"description", identity.description},
      {"package_name", identity.package_name},
      {"rpm_release", config.bundle.rpm_release},
      {"schemes", deep_link.at("desktop").at("schemes")},
      {"icons", icons},
      {"update_platforms", target.platform_keys()},
      // The platform keys under which the updater of a DEB or an RPM
      // install finds its package.
      {"package_update_platforms",
       {{"deb", package_key("deb")}, {"rpm", package_key("rpm")}}},
      // What update packages must be signed for: Base64 of the minisign
      // public key file.
      {"update_pubkey", config.extensions.at("updater").at("pubkey")},
  };

  const fs::path partial = out.string() + ".partial";
  {
    std::ofstream os(partial, std::ios::trunc);
    os << settings.dump(2) << '\n';
    if (!os) return fail("cannot write " + partial.string());
  }
  std::error_code ec;
  fs::rename(partial, out, ec);
  if (ec) return fail("cannot write " + out.string() + ": " + ec.message());
  return 0;
}
