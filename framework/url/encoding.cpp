// UTF-8 conversion and percent-encoding for the URL library. The decoder
// follows the WHATWG "UTF-8 decode" error handling (maximal subparts become
// one U+FFFD each) so that malformed input maps the way a browser maps it.
#include "encoding.hpp"

#include <array>

namespace trellis::url_detail {
namespace {

using AsciiTable = std::array<bool, 128>;

// Marks code points 0x00 to 0x1F and DEL, the base that every other encode set builds on.
constexpr AsciiTable c0_control_table() {
  AsciiTable t{};
  for (int i = 0; i < 0x20; ++i) t[i] = true;
  t[0x7F] = true;
  return t;
}

// `t` is taken by value, so each call returns an extended copy and leaves the table it started
// from unchanged.
constexpr AsciiTable with(AsciiTable t, std::string_view extra) {
  for (char ch : extra) t[static_cast<unsigned char>(ch)] = true;
  return t;
}

// Each set extends the one before it; building them the same way keeps
// the tables visibly in step with one another.
constexpr AsciiTable kC0 = c0_control_table();
constexpr AsciiTable kFragment = with(kC0, " \"<>`");
constexpr AsciiTable kQuery = with(kC0, " \"#<>");
constexpr AsciiTable kSpecialQuery = with(kQuery, "'");
// '^' stays literal in paths but not in credentials: that is what the
// web-platform-tests data and browsers do, and hrefs that pages compare
// would change otherwise.
constexpr AsciiTable kPath = with(kQuery, "?`{}");
// With these additions, userinfo also encodes '^' and '|', while paths leave '^' literal.
constexpr AsciiTable kUserinfo = with(kPath, "/:;=@[\\]^|");
constexpr AsciiTable kComponent = with(kUserinfo, "$%&+,");
// Of printable ASCII, this set leaves only alphanumerics and "*-._" literal. Space is in the set,
// but the form serialiser writes it as '+' before this table is consulted.
constexpr AsciiTable kFormUrlencoded = with(kComponent, "!'()~");

// The final return only runs for a value outside the enum. It falls back to the widest set, so
// such a value encodes the most.
const AsciiTable& table_for(EncodeSet set) {
  switch (set) {
    case EncodeSet::C0Control: return kC0;
    case EncodeSet::Fragment: return kFragment;
    case EncodeSet::Query: return kQuery;
    case EncodeSet::SpecialQuery: return kSpecialQuery;
    case EncodeSet::Path: return kPath;
    case EncodeSet::Userinfo: return kUserinfo;
    case EncodeSet::Component: return kComponent;
    case EncodeSet::FormUrlencoded: return kFormUrlencoded;
  }
  return kFormUrlencoded;
}

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

// Testing for non-ASCII first also keeps the table index within 0..127.
bool in_encode_set(char32_t c, EncodeSet set) {
  if (c >= 0x80) return true;
  return table_for(set)[c];
}

// Reserving `bytes.size()` is enough because each input byte yields at most one code point.
std::u32string utf8_decode_lossy(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    int needed = 0;
    char32_t cp = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    // Lead bytes 0x80 to 0xC1 and 0xF5 to 0xFF match no branch here and become U+FFFD on their
    // own.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      needed = 1;
      cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      needed = 2;
      cp = b0 & 0x0F;
      // Narrowing the range for the second byte rejects overlong three-byte forms. Likewise, 0xF0
      // narrows it for overlong four-byte forms.
      if (b0 == 0xE0) lower = 0xA0;
      if (b0 == 0xED) upper = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      needed = 3;
      cp = b0 & 0x07;
      if (b0 == 0xF0) lower = 0x90;
      if (b0 == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    ++i;
    bool ok = true;
    for (int k = 0; k < needed; ++k) {
      if (i >= n) {
        ok = false;
        break;
      }
      const auto b = static_cast<unsigned char>(bytes[i]);
      // The failing byte is not consumed. For example, E2 82 41 gives U+FFFD, then 'A' is read as
      // a fresh start.
      if (b < lower || b > upper) {
        ok = false;
        break;
      }
      // Only the first continuation byte has the narrowed range; later ones accept 0x80 to 0xBF.
      lower = 0x80;
      upper = 0xBF;
      cp = (cp << 6) | (b & 0x3F);
      ++i;
    }
    // A broken sequence yields one U+FFFD and the offending byte is read
    // again as the possible start of the next sequence.
    out.push_back(ok ? cp : kReplacement);
  }
  return out;
}

// Picks one to four bytes by magnitude. For example, U+00E9 gives 0xC0|3 = C3, then 0x80|0x29 =
// A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string utf8_encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

// Writes the high nibble first, in upper-case hex: byte 0x2F becomes "%2F".
void append_percent_encoded_byte(std::string& out, std::uint8_t byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0x0F]);
}

// The single-byte push only receives ASCII, since `in_encode_set` is true for every c >= 0x80. A
// non-ASCII code point such as U+00E9 always leaves as "%C3%A9".
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  std::string bytes;
  append_utf8(bytes, c);
  for (char b : bytes) append_percent_encoded_byte(out, static_cast<std::uint8_t>(b));
}

// A '%' is decoded only when two hex digits follow: "%41" gives "A", while "%4" and "%zz" stay
// literal. The output may be malformed UTF-8, and callers decode it lossily.
std::string percent_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char b = bytes[i];
    if (b == '%' && i + 2 < bytes.size() && is_ascii_hex_digit(static_cast<unsigned char>(bytes[i + 1])) &&
        is_ascii_hex_digit(static_cast<unsigned char>(bytes[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(bytes[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(bytes[i + 2]))));
      i += 2;
    } else {
      out.push_back(b);
    }
  }
  return out;
}

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex_digit(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii_alphanumeric(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
// The -1 for a non-digit lets callers use this both as a test and as a converter.
int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

}  // namespace trellis::url_detail
