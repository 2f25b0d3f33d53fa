// The endpoint loop of the update check and the version rule. A 204 ends
// the search at once; a non-2xx status is not an error in itself, so an
// endpoint that is down for maintenance does not mask a later failure.
#include "update_check.hpp"

#include <array>
#include <utility>

#include "trellis/url.hpp"
#include "update_feed.hpp"

namespace trellis {
namespace {

// Every byte outside the RFC 3986 unreserved set becomes %XX in uppercase hex, with each byte read
// as unsigned so that high bytes index the table correctly. For example, "1.0.0+build" becomes
// "1.0.0%2Bbuild", because '+' is 0x2B: 0x2B >> 4 is 2 and 0x2B & 0xF is 0xB.
std::string percent_encode_component(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

// Only "endpoints" is required: a non-empty array whose items must all be strings, with the first
// non-string failing the whole read. "pubkey" is optional, and any other member is never looked
// at.
Result<UpdaterSettings> read_updater_settings(const nlohmann::json& settings) {
  if (!settings.is_object()) return fail("the updater settings are not an object");
  UpdaterSettings out;
  auto endpoints = settings.find("endpoints");
  if (endpoints == settings.end() || !endpoints->is_array() || endpoints->empty()) {
    return fail("the updater settings name no update endpoint");
  }
  for (const auto& e : *endpoints) {
    if (!e.is_string()) return fail("an update endpoint in the updater settings is not a string");
    out.endpoints.push_back(e.get<std::string>());
  }
  if (auto pubkey = settings.find("pubkey"); pubkey != settings.end()) {
    if (!pubkey->is_string()) return fail("the updater settings' `pubkey` is not a string");
    out.pubkey = pubkey->get<std::string>();
  }
  return out;
}

std::string expand_endpoint(std::string_view endpoint, const SemVer& current, const UpdateTarget& target) {
  const std::string version = percent_encode_component(current.to_string());
  const std::array<std::pair<std::string_view, std::string_view>, 8> table{{
      {"{{current_version}}", version},
      {"%7B%7Bcurrent_version%7D%7D", version},
      {"{{target}}", target.os},
      {"%7B%7Btarget%7D%7D", target.os},
      {"{{arch}}", target.arch},
      {"%7B%7Barch%7D%7D", target.arch},
      {"{{bundle_type}}", target.bundle_type},
      {"%7B%7Bbundle_type%7D%7D", target.bundle_type},
  }};
  // One pass, so a replacement is never itself searched for placeholders.
  std::string out;
  // At each position the first matching table entry wins and the scan jumps past it. With no
  // match, one character is copied, so a partial "{{targ" passes through unchanged.
  for (std::size_t i = 0; i < endpoint.size();) {
    bool replaced = false;
    for (const auto& [placeholder, value] : table) {
      if (endpoint.substr(i, placeholder.size()) == placeholder) {
        out += value;
        i += placeholder.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += endpoint[i++];
  }
  return out;
}

Result<std::optional<UpdateDescriptor>> check_update(const nlohmann::json& settings, const SemVer& current,
                                                     const UpdateTarget& target, const HttpOptions& http) {
  // A settings error ends the check before any endpoint is contacted.
  auto config = read_updater_settings(settings);
  if (!config) return fail(config.error().message);

  std::optional<Error> last_error;
  std::optional<ReleaseDocument> release;
  for (const std::string& endpoint : config->endpoints) {
    const std::string text = expand_endpoint(endpoint, current, target);
    auto url = Url::parse(text);
    // A malformed or non-HTTPS endpoint fails the whole check at once instead of moving on to the
    // next endpoint, so a bad setting is never hidden by a working one.
    if (!url) return fail("the update endpoint \"" + text + "\" is not a valid URL: " + url.error().message);
    // The feed decides what gets installed; over plain HTTP anyone on the
    // path could point it at an older, still validly signed package.
    if (url->scheme() != "https") return fail("the update endpoint \"" + text + "\" is not an HTTPS URL");

    // The body is capped at kMaxReleaseDocumentBytes, and a longer answer comes back as a
    // transport error.
    HttpRequest request{url->href(),
                        {{"Accept", "application/json"}, {"User-Agent", std::string(kUpdaterUserAgent)}},
                        kMaxReleaseDocumentBytes};

    auto response = http_get(request, http);
    if (!response) {
      last_error = response.error();
      continue;
    }
    // A 204 means no update, even when an earlier endpoint failed; any recorded error is dropped.
    if (response->status == 204) return std::optional<UpdateDescriptor>{};
    // This records nothing, so last_error keeps the most recent earlier failure, if there was one.
    if (response->status < 200 || response->status > 299) continue;
    auto doc = parse_release_document(response->body);
    if (!doc) {
      last_error = Error{"update endpoint " + url->href() + ": " + doc.error().message};
      continue;
    }
    // The first document that parses ends the loop; later endpoints are not asked.
    release = std::move(*doc);
    break;
  }
  // last_error is empty only when every endpoint answered with a non-2xx status other than 204,
  // since every other path either returns or records an error.
  if (!release) {
    if (last_error) return fail(last_error->message);
    return fail("no valid release document could be fetched from any update endpoint");
  }

  // Only a strictly newer release is offered: never a downgrade.
  if (!(release->version > current)) return std::optional<UpdateDescriptor>{};

  // The package is looked up only for a newer release, so a feed with no entry for this platform
  // is an error only when there is something to install.
  auto chosen = choose_package(*release, target);
  if (!chosen) return fail(chosen.error().message);

  UpdateDescriptor d;
  d.version = release->version.to_string();
  d.current_version = current.to_string();
  d.notes = release->notes;
  d.pub_date = release->pub_date;
  d.download_url = std::move(chosen->package.url);
  d.signature = std::move(chosen->package.signature);
  // The key comes from the local settings, never from the feed, so an endpoint cannot choose the
  // key its package is checked with.
  d.pubkey = config->pubkey;
  d.platform_key = std::move(chosen->platform_key);
  return std::optional<UpdateDescriptor>{std::move(d)};
}

}  // namespace trellis
