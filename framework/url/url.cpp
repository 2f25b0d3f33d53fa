// Url: entry point of parsing, serialisation, origins and query pairs.
// Input bytes that are not valid UTF-8 are read with U+FFFD in place of each
// bad sequence, the same way a browser turns them into a string first.
#include <array>

#include "encoding.hpp"
#include "parser.hpp"
#include "trellis/url.hpp"

namespace trellis {
namespace {

struct SchemePort {
  std::string_view scheme;
  std::optional<std::uint16_t> port;
};

constexpr std::array<SchemePort, 6> kSpecialSchemes{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

bool is_c0_control_or_space(char32_t c) { return c <= 0x20; }
bool is_tab_or_newline(char32_t c) { return c == 0x09 || c == 0x0A || c == 0x0D; }

}  // namespace

bool Url::is_special_scheme(std::string_view scheme) {
  for (const auto& entry : kSpecialSchemes) {
    if (entry.scheme == scheme) return true;
  }
  return false;
}

std::optional<std::uint16_t> Url::default_port(std::string_view scheme) {
  for (const auto& entry : kSpecialSchemes) {
    if (entry.scheme == scheme) return entry.port;
  }
  return std::nullopt;
}

Result<Url> Url::parse(std::string_view input, const Url* base) {
  const std::u32string decoded = url_detail::utf8_decode_lossy(input);
  std::size_t first = 0;
  std::size_t last = decoded.size();
  while (first < last && is_c0_control_or_space(decoded[first])) ++first;
  while (last > first && is_c0_control_or_space(decoded[last - 1])) --last;
  std::u32string cleaned;
  cleaned.reserve(last - first);
  for (std::size_t i = first; i < last; ++i) {
    if (!is_tab_or_newline(decoded[i])) cleaned.push_back(decoded[i]);
  }
  return UrlParser(std::move(cleaned), base).run();
}

std::string Url::path() const {
  if (opaque_path_) return opaque_path_text_;
  std::string out;
  for (const auto& segment : path_segments_) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

void Url::reserialize() {
  std::string out = scheme_;
  out.push_back(':');
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out.push_back(':');
        out += password_;
      }
      out.push_back('@');
    }
    out += *host_;
    if (port_) {
      out.push_back(':');
      out += std::to_string(*port_);
    }
  }
  // Without this "/." a path starting with an empty segment would be read
  // back as an authority: "web+demo:/.//not-a-host/" must not become a host.
  if (!host_ && !opaque_path_ && path_segments_.size() > 1 && path_segments_[0].empty()) out += "/.";
  out += path();
  if (query_) {
    out.push_back('?');
    out += *query_;
  }
  if (fragment_) {
    out.push_back('#');
    out += *fragment_;
  }
  href_ = std::move(out);
}

Origin Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL's path is the URL of the document that made it; only web
    // origins carry over, anything else is a fresh opaque origin.
    auto inner = Url::parse(path());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return Origin{};
  }
  if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss") {
    Origin origin;
    origin.opaque = false;
    origin.scheme = scheme_;
    origin.host = host_.value_or(std::string());
    origin.host_kind = host_kind_;
    origin.port = port_;
    return origin;
  }
  // file: and every other scheme: each URL is its own, opaque, origin.
  return Origin{};
}

bool Origin::same_origin(const Origin& other) const {
  if (opaque || other.opaque) return false;
  return scheme == other.scheme && host_kind == other.host_kind && host == other.host && port == other.port;
}

std::string Origin::serialize() const {
  if (opaque) return "null";
  std::string out = scheme;
  out += "://";
  out += host;
  if (port) {
    out.push_back(':');
    out += std::to_string(*port);
  }
  return out;
}

QueryPairs Url::query_pairs() const {
  if (!query_) return {};
  return form_urlencoded_parse(*query_);
}

void Url::append_query_pairs(const QueryPairs& pairs) {
  // Appending nothing runs no append, and so no update of the query: an
  // absent query stays absent and a query written by hand keeps its form.
  if (pairs.empty()) return;
  QueryPairs all = query_pairs();
  all.insert(all.end(), pairs.begin(), pairs.end());
  std::string serialized = form_urlencoded_serialize(all);
  if (serialized.empty()) {
    query_.reset();
  } else {
    query_ = std::move(serialized);
  }
  reserialize();
}

}  // namespace trellis
