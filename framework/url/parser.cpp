// The basic URL parser: a code-point-at-a-time state machine. The states
// step the pointer back and forth exactly as the WHATWG algorithm does, so
// that quirks (backslashes in special URLs, Windows drive letters in file
// URLs, dot segments written as %2e) come out the way browsers produce them.
#include "parser.hpp"

#include <cstdint>

#include "encoding.hpp"
#include "host.hpp"

namespace trellis {

using url_detail::append_percent_encoded;
using url_detail::ascii_lower;
using url_detail::EncodeSet;
using url_detail::is_ascii_alpha;
using url_detail::is_ascii_alphanumeric;
using url_detail::is_ascii_digit;

namespace {

// Any index outside the input, including -1 after a state rewinds at position 0, reads as this
// value, so states test ch == kEof both to close their buffer and to notice that no character is
// left.
constexpr char32_t kEof = 0x110000;  // beyond every scalar value

// Each code point is cut down to one char. The buffers passed in hold scheme letters, or path text
// that append_encoded has already turned into bytes, so every value is below 256.
std::string to_ascii(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t ch : text) out.push_back(static_cast<char>(ch));
  return out;
}

// Takes exactly two code points, an ASCII letter then ':' or '|': "c|" matches but "c:/" does not.
bool is_windows_drive_letter(std::u32string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

// Only `s` is folded to lower case, so `lower` must already be lowercase ASCII: "%2E" then matches
// "%2e".
bool equals_ignoring_ascii_case(std::u32string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (ascii_lower(s[i]) != static_cast<unsigned char>(lower[i])) return false;
  }
  return true;
}

bool is_single_dot_segment(std::u32string_view s) {
  return s == U"." || equals_ignoring_ascii_case(s, "%2e");
}

// ".." in its four spellings, with the encoded dot matched in any case, for example ".%2E" or
// "%2e%2e".
bool is_double_dot_segment(std::u32string_view s) {
  return s == U".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.") ||
         equals_ignoring_ascii_case(s, "%2e%2e");
}

// The character is percent-encoded into a byte string first, then each byte is widened through
// unsigned char so that bytes of 0x80 and above stay positive. The Path buffer then holds exactly
// the text the segment will store.
void append_encoded(std::u32string& buffer, char32_t ch, EncodeSet set) {
  std::string encoded;
  append_percent_encoded(encoded, ch, set);
  for (char b : encoded) buffer.push_back(static_cast<unsigned char>(b));
}

}  // namespace

char32_t UrlParser::at(std::ptrdiff_t index) const {
  if (index < 0 || index >= static_cast<std::ptrdiff_t>(input_.size())) return kEof;
  return input_[static_cast<std::size_t>(index)];
}

char32_t UrlParser::c() const { return at(pointer_); }

// False when the pointer is already at the end. Example: for "a:/b" with the pointer on ':' (index
// 1), at(2) is '/' and the result is true.
bool UrlParser::remaining_starts_with(char32_t ch) const { return c() != kEof && at(pointer_ + 1) == ch; }

// A letter, then ':' or '|', then the end or a delimiter: "c:/x" and "c|" match at 0, but "c:x"
// does not.
bool UrlParser::starts_with_windows_drive_letter_at(std::ptrdiff_t index) const {
  if (!is_ascii_alpha(at(index))) return false;
  const char32_t second = at(index + 1);
  if (second != ':' && second != '|') return false;
  const char32_t third = at(index + 2);
  return third == kEof || third == '/' || third == '\\' || third == '?' || third == '#';
}

// Removes the last segment, except for a file: URL whose only segment is a normalised drive
// letter, so ".." cannot climb above "C:". An empty path is left as it is.
void UrlParser::shorten_path() {
  auto& path = url_.path_segments_;
  if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
  if (!path.empty()) path.pop_back();
}

// Copies only the userinfo, host, host kind and port. Callers set the scheme, path and query
// themselves.
void UrlParser::copy_authority_from_base() {
  url_.username_ = base_->username_;
  url_.password_ = base_->password_;
  url_.host_ = base_->host_;
  url_.host_kind_ = base_->host_kind_;
  url_.port_ = base_->port_;
}

// Each pass handles the code point at pointer_ and then the loop moves on by one. A state that
// wants the next state to see the same character again decrements pointer_ before it breaks.
Result<Url> UrlParser::run() {
  std::u32string buffer;
  // A later '@' belongs to the credentials once one '@' has been seen.
  bool at_sign_seen = false;
  // Inside "[...]" a ':' is part of an IPv6 address and does not start the port.
  bool inside_brackets = false;
  // Only the first ':' in the userinfo splits username from password. The flag lasts across
  // several '@', so later colons go into the password.
  bool password_token_seen = false;
  State state = State::SchemeStart;
  const auto end = static_cast<std::ptrdiff_t>(input_.size());

  const auto set_host = [this](url_detail::ParsedHost host) {
    url_.host_ = std::move(host.serialized);
    url_.host_kind_ = host.kind;
  };
  // An Empty host holds an empty string, which is not the same as no host. reserialize writes "//"
  // only when host_ has a value.
  const auto set_empty_host = [this] {
    url_.host_ = std::string();
    url_.host_kind_ = HostKind::Empty;
  };

  while (true) {
    const char32_t ch = c();
    switch (state) {
      case State::SchemeStart:
        // The first character must be an ASCII letter. Otherwise the pointer steps back so that
        // NoScheme sees the same character.
        if (is_ascii_alpha(ch)) {
          buffer.push_back(ascii_lower(ch));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --pointer_;
        }
        break;

      case State::Scheme:
        if (is_ascii_alphanumeric(ch) || ch == '+' || ch == '-' || ch == '.') {
          buffer.push_back(ascii_lower(ch));
        } else if (ch == ':') {
          url_.scheme_ = to_ascii(buffer);
          buffer.clear();
          if (url_.scheme_ == "file") {
            state = State::File;
          } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with('/')) {
            state = State::PathOrAuthority;
            ++pointer_;
          } else {
            // Anything else, such as "mailto:x", keeps the rest as an opaque path.
            url_.opaque_path_ = true;
            state = State::OpaquePath;
          }
        } else {
          // Not a scheme after all: read the whole input again as relative.
          buffer.clear();
          state = State::NoScheme;
          // -1 because the increment at the bottom of the loop brings the pointer to 0.
          pointer_ = -1;
        }
        break;

      case State::NoScheme:
        // A base is required. A base with an opaque path accepts only fragment-only input, such as
        // "#x" against "mailto:a".
        if (!base_ || (base_->opaque_path_ && ch != '#')) {
          return fail(base_ ? "relative URL cannot be resolved against a base with an opaque path"
                            : "URL has no scheme and there is no base URL");
        }
        if (base_->opaque_path_ && ch == '#') {
          url_.scheme_ = base_->scheme_;
          url_.opaque_path_ = true;
          url_.opaque_path_text_ = base_->opaque_path_text_;
          url_.query_ = base_->query_;
          url_.fragment_ = std::string();
          state = State::Fragment;
        } else if (base_->scheme_ != "file") {
          state = State::Relative;
          --pointer_;
        } else {
          state = State::File;
          --pointer_;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        // With "//" the ++ skips the second slash, so the authority is read next.
        if (ch == '/' && remaining_starts_with('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          state = State::Relative;
          --pointer_;
        }
        break;

      case State::PathOrAuthority:
        if (ch == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --pointer_;
        }
        break;

      case State::Relative:
        url_.scheme_ = base_->scheme_;
        // The scheme always comes from the base. A leading slash, or a backslash for special
        // schemes, leads to RelativeSlash.
        if (ch == '/' || (special() && ch == '\\')) {
          state = State::RelativeSlash;
        } else {
          copy_authority_from_base();
          url_.path_segments_ = base_->path_segments_;
          url_.query_ = base_->query_;
          if (ch == '?') {
            url_.query_ = std::string();
            state = State::Query;
          } else if (ch == '#') {
            url_.fragment_ = std::string();
            state = State::Fragment;
          } else if (ch != kEof) {
            url_.query_.reset();
            shorten_path();
            state = State::Path;
            --pointer_;
          }
        }
        break;

      case State::RelativeSlash:
        if (special() && (ch == '/' || ch == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (ch == '/') {
          state = State::Authority;
        } else {
          copy_authority_from_base();
          state = State::Path;
          --pointer_;
        }
        break;

      case State::SpecialAuthoritySlashes:
        if (ch == '/' && remaining_starts_with('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          --pointer_;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (ch != '/' && ch != '\\') {
          state = State::Authority;
          --pointer_;
        }
        break;

      case State::Authority:
        if (ch == '@') {
          if (at_sign_seen) buffer.insert(0, U"%40");
          at_sign_seen = true;
          for (char32_t cp : buffer) {
            if (cp == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_percent_encoded(password_token_seen ? url_.password_ : url_.username_, cp,
                                   EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (ch == kEof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail("URL has credentials but no host");
          // Go back to the start of the host and read it again in the host state.
          pointer_ -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(ch);
        }
        break;

      case State::Host:
        // Only a colon outside brackets starts the port: in "[::1]:8" only the last one does.
        if (ch == ':' && !inside_brackets) {
          if (buffer.empty()) return fail("URL has a port but no host");
          auto host = url_detail::parse_host(buffer, !special());
          if (!host) return fail("invalid host: " + host.error().message);
          set_host(std::move(*host));
          buffer.clear();
          state = State::Port;
        } else if (ch == kEof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\')) {
          // Steps back so that PathStart sees the delimiter. Only special schemes reject an empty
          // host at this point.
          --pointer_;
          if (special() && buffer.empty()) return fail("URL of a special scheme has an empty host");
          auto host = url_detail::parse_host(buffer, !special());
          if (!host) return fail("invalid host: " + host.error().message);
          set_host(std::move(*host));
          buffer.clear();
          state = State::PathStart;
        } else {
          if (ch == '[') inside_brackets = true;
          if (ch == ']') inside_brackets = false;
          buffer.push_back(ch);
        }
        break;

      case State::Port:
        if (is_ascii_digit(ch)) {
          buffer.push_back(ch);
        } else if (ch == kEof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            // The range is checked after every digit, so the value never exceeds 655359 before
            // failing. "65536" fails on its last digit.
            for (char32_t digit : buffer) {
              port = port * 10 + (digit - '0');
              if (port > 0xFFFF) return fail("port is out of range");
            }
            const auto value = static_cast<std::uint16_t>(port);
            if (Url::default_port(url_.scheme_) == value) {
              url_.port_.reset();
            } else {
              url_.port_ = value;
            }
            buffer.clear();
          }
          state = State::PathStart;
          --pointer_;
        } else {
          return fail("port contains a non-digit");
        }
        break;

      case State::File:
        // Also reached from NoScheme with a file: base, so the scheme is set explicitly here.
        url_.scheme_ = "file";
        set_empty_host();
        if (ch == '/' || ch == '\\') {
          state = State::FileSlash;
        } else if (base_ && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.host_kind_ = base_->host_kind_;
          url_.path_segments_ = base_->path_segments_;
          url_.query_ = base_->query_;
          if (ch == '?') {
            url_.query_ = std::string();
            state = State::Query;
          } else if (ch == '#') {
            url_.fragment_ = std::string();
            state = State::Fragment;
          } else if (ch != kEof) {
            url_.query_.reset();
            if (!starts_with_windows_drive_letter_at(pointer_)) {
              shorten_path();
            } else {
              url_.path_segments_.clear();
            }
            state = State::Path;
            --pointer_;
          }
        } else {
          state = State::Path;
          --pointer_;
        }
        break;

      case State::FileSlash:
        if (ch == '/' || ch == '\\') {
          state = State::FileHost;
        } else {
          if (base_ && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            url_.host_kind_ = base_->host_kind_;
            if (!starts_with_windows_drive_letter_at(pointer_) && !base_->path_segments_.empty() &&
                is_normalized_windows_drive_letter(base_->path_segments_[0])) {
              url_.path_segments_.push_back(base_->path_segments_[0]);
            }
          }
          state = State::Path;
          --pointer_;
        }
        break;

      case State::FileHost:
        if (ch == kEof || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
          // Steps back so that the next state sees the delimiter. For a drive letter, Path uses it
          // to close the segment still held in the buffer.
          --pointer_;
          if (is_windows_drive_letter(buffer)) {
            // "file://C:/" names a drive, not a host; the buffer becomes the
            // first path segment.
            state = State::Path;
          } else if (buffer.empty()) {
            set_empty_host();
            state = State::PathStart;
          } else {
            auto host = url_detail::parse_host(buffer, !special());
            if (!host) return fail("invalid host: " + host.error().message);
            if (host->kind == HostKind::Domain && host->serialized == "localhost") {
              set_empty_host();
            } else {
              set_host(std::move(*host));
            }
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(ch);
        }
        break;

      case State::PathStart:
        // Special URLs always enter Path here, taking in one leading slash or backslash. At the
        // end of input a non-special URL stays here, and its path stays empty.
        if (special()) {
          state = State::Path;
          if (ch != '/' && ch != '\\') --pointer_;
        } else if (ch == '?') {
          url_.query_ = std::string();
          state = State::Query;
        } else if (ch == '#') {
          url_.fragment_ = std::string();
          state = State::Fragment;
        } else if (ch != kEof) {
          state = State::Path;
          if (ch != '/') --pointer_;
        }
        break;

      case State::Path:
        if (ch == kEof || ch == '/' || (special() && ch == '\\') || ch == '?' || ch == '#') {
          const bool slash = ch == '/' || (special() && ch == '\\');
          // When no slash follows, an empty segment is added so the path keeps a trailing slash:
          // "/a/b/.." gives "/a/", while "/a/b/../c" gives "/a/c".
          if (is_double_dot_segment(buffer)) {
            shorten_path();
            if (!slash) url_.path_segments_.emplace_back();
          } else if (is_single_dot_segment(buffer)) {
            if (!slash) url_.path_segments_.emplace_back();
          } else {
            // Only the first segment of a file: path is made normal: "C|" is stored as "C:".
            if (url_.scheme_ == "file" && url_.path_segments_.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            url_.path_segments_.push_back(to_ascii(buffer));
          }
          buffer.clear();
          if (ch == '?') {
            url_.query_ = std::string();
            state = State::Query;
          }
          if (ch == '#') {
            url_.fragment_ = std::string();
            state = State::Fragment;
          }
        } else {
          append_encoded(buffer, ch, EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (ch == '?') {
          url_.query_ = std::string();
          state = State::Query;
        } else if (ch == '#') {
          url_.fragment_ = std::string();
          state = State::Fragment;
        } else if (ch == ' ') {
          // A trailing space would be lost once the query or fragment is
          // removed, so one right before them is kept visible as %20.
          if (remaining_starts_with('?') || remaining_starts_with('#')) {
            url_.opaque_path_text_ += "%20";
          } else {
            url_.opaque_path_text_.push_back(' ');
          }
        } else if (ch != kEof) {
          // Other characters are kept, encoded with the C0Control set.
          append_percent_encoded(url_.opaque_path_text_, ch, EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (ch == '#' || ch == kEof) {
          // Raw code points are collected until '#' or the end and encoded all at once. Special
          // schemes use a different encode set.
          const EncodeSet set = special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
          if (!url_.query_) url_.query_ = std::string();
          std::string& query = *url_.query_;
          for (char32_t cp : buffer) append_percent_encoded(query, cp, set);
          buffer.clear();
          if (ch == '#') {
            url_.fragment_ = std::string();
            state = State::Fragment;
          }
        } else {
          buffer.push_back(ch);
        }
        break;

      case State::Fragment:
        // Every transition into Fragment sets fragment_ first, so dereferencing it here is valid.
        if (ch != kEof) append_percent_encoded(*url_.fragment_, ch, EncodeSet::Fragment);
        break;
    }
    // The loop stops only after the pass that saw pointer_ == end, so each state gets a kEof pass
    // to flush its buffer. States that step back at the end run again at the same position.
    if (pointer_ >= end) break;
    ++pointer_;
  }
  // href is built from the fields after the last state has written them.
  url_.reserialize();
  return std::move(url_);
}

}  // namespace trellis
