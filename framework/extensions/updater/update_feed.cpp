// Reading the release document. Error texts name the member at fault so
// that a maker can mend the feed from the updater's log line alone.
#include "update_feed.hpp"

#include <nlohmann/json.hpp>

#include "trellis/url.hpp"

namespace trellis {
namespace {

using nlohmann::json;

// A member holding JSON null is reported as absent, just like a missing one. The returned pointer
// points into object and is valid only as long as it is.
const json* member(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// The stored URL is the href() of the parsed URL, not the text as written. The where phrase
// completes each message, e.g. "of platform `linux-x86_64`".
Result<std::string> url_member(const json& value, const std::string& where) {
  if (!value.is_string()) return fail("the `url` field " + where + " is not a string");
  auto url = Url::parse(value.get<std::string>());
  if (!url) return fail("the `url` field " + where + " is not a valid URL: " + url.error().message);
  return url->href();
}

// Over plain HTTP anyone on the path could watch the download or answer it
// with a body that never ends; the feed itself is held to HTTPS too. Only
// the package that is downloaded is held to it: other platforms' entries
// play no part in this update.
Status require_https(const ChosenPackage& chosen) {
  // A URL that does not parse is refused in the same way as one with another scheme. An empty key
  // means the document's single package.
  const auto url = Url::parse(chosen.package.url);
  if (url && url->scheme() == "https") return {};
  const std::string where =
      chosen.platform_key.empty() ? "of the updater response" : "of platform `" + chosen.platform_key + "`";
  return fail("the `url` field " + where + " is not an HTTPS URL");
}

// The signature's presence and type are checked before the URL, so an entry that lacks both
// reports the signature.
Result<ReleasePackage> platform_entry(const std::string& key, const json& value) {
  const std::string where = "of platform `" + key + "`";
  if (!value.is_object()) return fail("the platform `" + key + "` of the updater response is not an object");
  const json* sig = member(value, "signature");
  if (!sig) return fail("the `signature` field " + where + " was not set on the updater response");
  if (!sig->is_string()) return fail("the `signature` field " + where + " is not a string");
  const json* url = member(value, "url");
  if (!url) return fail("the `url` field " + where + " was not set on the updater response");
  auto href = url_member(*url, where);
  if (!href) return fail(href.error().message);
  return ReleasePackage{std::move(*href), sig->get<std::string>()};
}

// Reads exactly n decimal digits at pos; for example, digits("2024-05-01...", 0, 4, y) sets y to
// 2024. It returns false if the run passes the end or meets a non-digit, and out may be partly
// written by then.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// month must be 1 to 12, which the caller checks first. By the leap rule, 2000 is a leap year and
// 1900 is not.
int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

bool is_rfc3339_date_time(std::string_view s) {
  int year, month, day, hour, minute, second;
  // The shortest valid text, "2024-05-01T12:30:00Z", has 20 characters, so once the length check
  // passes, the indexes up to 19 read below are in range.
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day)) {
    return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
  if (s[10] != 'T' && s[10] != 't') return false;
  if (!digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second)) {
    return false;
  }
  if (hour > 23 || minute > 59 || second > 60) return false;  // 60: a leap second
  std::size_t pos = 19;
  // A fraction may have any number of digits but needs at least one; "12:30:00." fails.
  if (s[pos] == '.') {
    const std::size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return false;
  }
  // A zone must follow the seconds or the fraction.
  if (pos >= s.size()) return false;
  if (s[pos] == 'Z' || s[pos] == 'z') return pos + 1 == s.size();
  if (s[pos] != '+' && s[pos] != '-') return false;
  int off_hour, off_minute;
  // For "2024-05-01T12:30:00.5+08:00", pos is 21 at '+', the colon is at 24 and the size is 27,
  // which is pos + 6, so nothing may trail the offset.
  if (!digits(s, pos + 1, 2, off_hour) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
      !digits(s, pos + 4, 2, off_minute)) {
    return false;
  }
  return off_hour <= 23 && off_minute <= 59 && pos + 6 == s.size();
}

Result<ReleaseDocument> parse_release_document(std::string_view body) {
  // With exceptions off, bad JSON yields a discarded value instead of throwing.
  json doc = json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return fail("the updater response is not valid JSON");
  if (!doc.is_object()) return fail("the updater response is not a JSON object");

  ReleaseDocument out;
  const json* version = member(doc, "version");
  if (!version) return fail("the `version` field was not set on the updater response");
  if (!version->is_string()) return fail("the `version` field of the updater response is not a string");
  auto parsed = SemVer::parse(version->get<std::string>());
  if (!parsed) return fail("the `version` field of the updater response is not a valid version: " + parsed.error().message);
  out.version = std::move(*parsed);

  if (const json* notes = member(doc, "notes")) {
    if (!notes->is_string()) return fail("the `notes` field of the updater response is not a string");
    out.notes = notes->get<std::string>();
  }
  if (const json* date = member(doc, "pub_date")) {
    if (!date->is_string()) return fail("the `pub_date` field of the updater response is not a string");
    std::string text = date->get<std::string>();
    if (!is_rfc3339_date_time(text)) {
      return fail("the `pub_date` field of the updater response is not an RFC 3339 date-time: \"" + text + "\"");
    }
    out.pub_date = std::move(text);
  }

  // When "platforms" is present, the top-level url and signature are never read and package stays
  // empty. An empty object is accepted as an empty map, and the first bad entry fails the whole
  // document.
  if (const json* platforms = member(doc, "platforms")) {
    if (!platforms->is_object()) return fail("the `platforms` field of the updater response is not an object");
    std::map<std::string, ReleasePackage> packages;
    for (const auto& [key, value] : platforms->items()) {
      auto entry = platform_entry(key, value);
      if (!entry) return fail(entry.error().message);
      packages.emplace(key, std::move(*entry));
    }
    out.platforms = std::move(packages);
    return out;
  }

  const json* url = member(doc, "url");
  if (!url) return fail("the `url` field was not set on the updater response");
  const json* sig = member(doc, "signature");
  if (!sig) return fail("the `signature` field was not set on the updater response");
  // The signature must be present before the URL is checked, but its type is checked only after
  // the URL.
  auto href = url_member(*url, "of the updater response");
  if (!href) return fail(href.error().message);
  if (!sig->is_string()) return fail("the `signature` field of the updater response is not a string");
  out.package = ReleasePackage{std::move(*href), sig->get<std::string>()};
  return out;
}

Result<ChosenPackage> choose_package(const ReleaseDocument& doc, const UpdateTarget& target) {
  std::optional<ChosenPackage> chosen;
  const std::vector<std::string> keys = target.platform_keys();
  std::string listed;
  // For example, the result is "`linux-x86_64-app` or `linux-x86_64`" for an app build.
  for (const std::string& key : keys) listed += (listed.empty() ? "`" : " or `") + key + "`";
  if (!doc.platforms) {
    if (!doc.package) return fail("the release document holds no package");
    // The package "for every platform" is an install directory's: a
    // package manager's install cannot take it.
    if (keys.size() == 1) return fail("the updater response has no package for platform " + listed);
    chosen = ChosenPackage{"", *doc.package};
  } else {
    // Keys are tried in order, so a bundle-specific entry wins over the generic os-arch one.
    for (const std::string& key : keys) {
      if (auto it = doc.platforms->find(key); it != doc.platforms->end()) {
        chosen = ChosenPackage{key, it->second};
        break;
      }
    }
    if (!chosen) return fail("the updater response has no package for platform " + listed);
  }
  // HTTPS is required only of the chosen package, after it has been chosen.
  if (auto st = require_https(*chosen); !st) return Unexpected<Error>{st.error()};
  return std::move(*chosen);
}

}  // namespace trellis
