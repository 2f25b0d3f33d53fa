// Host parsing and serialisation. Domains go through UTS 46 (libidn2) and
// are then checked against the code points a URL host can never carry;
// names ending in a number are read as IPv4 addresses, whose legacy forms
// (hex, octal, fewer than four parts) browsers still accept.
#include "host.hpp"

#include <idn2.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "encoding.hpp"

namespace trellis::url_detail {
namespace {

using Ipv6 = std::array<std::uint16_t, 8>;

// The reader returns this for any index past the end, so lookahead needs no bounds checks.
constexpr char32_t kEof = 0x110000;  // beyond every scalar value

// Opaque hosts are checked against this set alone. Domains also use the wider set below.
bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Applied to the ASCII result, so a '%' left by decoding "%25" is refused here.
bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Always returns at least one part, and empty parts are kept: "1..2." gives "1", "", "2", "".
std::vector<std::string_view> split_on_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

// Numbers are saturated well above 2^32: anything that large is rejected
// later anyway, and saturating keeps long digit runs from overflowing.
constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40;

struct Ipv4Number {
  std::uint64_t value = 0;
};

// A "0x" or "0X" prefix means hex, and a leading '0' followed by more characters means octal. For
// example, "0x1F" gives 31, "017" gives 15 and "0" is decimal zero. A digit not below the radix,
// such as '8' in octal, fails the part.
std::optional<Ipv4Number> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // A bare prefix such as "0x" reads as zero.
  if (input.empty()) return Ipv4Number{0};
  std::uint64_t value = 0;
  for (char ch : input) {
    const int digit = hex_value(static_cast<unsigned char>(ch));
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // Since the value is at most 2^40 before each step, multiplying by at most 16 stays far inside
    // 64 bits.
    if (value > kSaturated) value = kSaturated;
  }
  return Ipv4Number{value};
}

// A trailing empty part from a final '.' is dropped unless it is the only part. Then the last part
// counts as a number when it is all decimal digits or reads in hex or octal. For example,
// "example.com." gives false, while "foo.0x10" gives true, so that host fails in parse_ipv4
// instead of becoming a domain.
bool ends_in_a_number(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char ch : last) all_digits = all_digits && is_ascii_digit(static_cast<unsigned char>(ch));
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

// Only the last part may exceed 255; it fills every byte the earlier parts leave free.
Result<std::uint32_t> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("IPv4 address has more than four parts");
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return fail("IPv4 address has a non-numeric part");
    numbers.push_back(number->value);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("IPv4 address part exceeds 255");
  }
  // With n parts, the last part can hold 256^(5-n) values: one byte for four parts, all 32 bits
  // for one part.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail("IPv4 address is out of range");
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

// Writes four decimal bytes, most significant first, without leading zeros.
std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

// Fills eight 16-bit pieces. `compress` records the piece where "::" stood, and the pieces after
// it are moved to the end once the text is read.
Result<Ipv6> parse_ipv6(std::u32string_view input) {
  Ipv6 address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const auto at = [&](std::size_t i) -> char32_t { return i < input.size() ? input[i] : kEof; };

  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return fail("IPv6 address starts with a single ':'");
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(pointer) != kEof) {
    if (piece_index == 8) return fail("IPv6 address has too many pieces");
    if (at(pointer) == ':') {
      if (compress) return fail("IPv6 address has more than one '::'");
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    std::uint32_t value = 0;
    std::size_t length = 0;
    // A piece takes at most four hex digits. A fifth digit is then neither ':' nor '.' and fails
    // as an invalid code point.
    while (length < 4 && is_ascii_hex_digit(at(pointer))) {
      value = value * 0x10 + static_cast<std::uint32_t>(hex_value(at(pointer)));
      ++pointer;
      ++length;
    }
    // Digits followed by '.' start a dotted IPv4 tail. The pointer is rewound so those digits are
    // re-read as decimal, and the tail needs pieces 6 and 7 free.
    if (at(pointer) == '.') {
      if (length == 0) return fail("IPv6 address has an embedded IPv4 part with no digits");
      pointer -= length;
      if (piece_index > 6) return fail("IPv6 address has no room for an embedded IPv4 part");
      int numbers_seen = 0;
      while (at(pointer) != kEof) {
        std::optional<std::uint32_t> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return fail("IPv6 address has a malformed embedded IPv4 part");
          }
        }
        if (!is_ascii_digit(at(pointer))) return fail("IPv6 address has a malformed embedded IPv4 part");
        // Each number stays at most 255 and may not have a leading zero, so "01" fails and "0"
        // passes.
        while (is_ascii_digit(at(pointer))) {
          const std::uint32_t number = at(pointer) - '0';
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return fail("IPv6 address has an embedded IPv4 part with a leading zero");
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return fail("IPv6 address has an embedded IPv4 part above 255");
          ++pointer;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return fail("IPv6 address has an embedded IPv4 part with too few parts");
      break;
    } else if (at(pointer) == ':') {
      // A ':' after a piece needs more text, so "1:" fails while "1::" reaches the compress branch
      // next time round.
      ++pointer;
      if (at(pointer) == kEof) return fail("IPv6 address ends with a single ':'");
    } else if (at(pointer) != kEof) {
      return fail("IPv6 address contains an invalid code point");
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // For example, "1::2" leaves piece 0 = 1, compress = 2 and piece 2 = 2. Then swaps = 1 moves
  // piece 2 into piece 7, giving 1:0:0:0:0:0:0:2. Without "::", exactly eight pieces are required.
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return fail("IPv6 address has too few pieces");
  }
  return address;
}

// Starting `longest_size` at 1 means only runs of two or more zeros qualify. The strict comparison
// keeps the earlier of equal runs. For example, 1:0:0:2:0:0:0:3 gives index 4.
std::optional<std::size_t> compressed_piece_index(const Ipv6& address) {
  std::optional<std::size_t> longest_index;
  std::size_t longest_size = 1;
  std::optional<std::size_t> found_index;
  std::size_t found_size = 0;
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (address[i] != 0) {
      if (found_size > longest_size) {
        longest_index = found_index;
        longest_size = found_size;
      }
      found_index.reset();
      found_size = 0;
    } else {
      if (!found_index) found_index = i;
      ++found_size;
    }
  }
  // A run reaching the last piece is compared only here, after the loop.
  if (found_size > longest_size) return found_index;
  return longest_index;
}

// Pieces are written in lower-case hex without leading zeros.
std::string serialize_ipv6(const Ipv6& address) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  const auto compress = compressed_piece_index(address);
  bool ignore0 = false;
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    // Writes both colons at index 0; elsewhere the previous piece has already written one. The
    // zeros of the run are then skipped, so all-zero pieces but the last 1 give "[::1]".
    if (compress == i) {
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    std::uint16_t v = address[i];
    do {
      piece.insert(piece.begin(), kHex[v & 0xF]);
      v = static_cast<std::uint16_t>(v >> 4);
    } while (v != 0);
    out += piece;
    // No separator follows the last piece, so a run reaching the end gives "[1::]".
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// Opaque hosts skip IDNA and percent-decoding and keep their case. Only C0 controls, DEL and
// non-ASCII are percent-encoded, and empty input gives kind Empty.
Result<ParsedHost> parse_opaque_host(std::u32string_view input) {
  for (char32_t c : input) {
    if (is_forbidden_host_code_point(c)) return fail("host contains a forbidden code point");
  }
  ParsedHost host;
  host.kind = input.empty() ? HostKind::Empty : HostKind::Opaque;
  for (char32_t c : input) append_percent_encoded(host.serialized, c, EncodeSet::C0Control);
  return host;
}

// Tested on the lower-cased label, so an upper-case "XN--" prefix counts too.
bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && label.substr(0, 4) == "xn--";
}

// The deviation characters are the only ones that transitional and
// non-transitional processing treat differently; capital sharp s is listed
// too because newer mapping tables turn it into one of them.
bool has_deviation_character(std::string_view utf8) {
  constexpr std::string_view kDeviations[] = {"\xC3\x9F", "\xCF\x82", "\xE2\x80\x8C", "\xE2\x80\x8D",
                                              "\xE1\xBA\x9E"};
  // The sequences are matched anywhere in the UTF-8 name, not per label.
  for (std::string_view deviation : kDeviations) {
    if (utf8.find(deviation) != std::string_view::npos) return true;
  }
  return false;
}

// libidn2 allocates the output; it is copied, then released with `idn2_free`. Any error code, or a
// null output, becomes an Error carrying libidn2's message.
Result<std::string> idn2_lookup(const std::string& domain, int flags) {
  char* output = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(domain.c_str()),
                                reinterpret_cast<std::uint8_t**>(&output), flags);
  if (rc != IDN2_OK || output == nullptr) {
    std::string message = "domain is not a valid internationalised name: ";
    message += idn2_strerror(rc);
    return fail(std::move(message));
  }
  std::string result(output);
  idn2_free(output);
  return result;
}

// UTS 46 ToASCII as browsers use it: non-transitional, no STD3 rules. In
// non-transitional mode libidn2 also rejects what IDNA2008 disallows, such
// as symbols ("\u2603" is a valid host for a browser). Transitional mode
// skips that check and differs only on the deviation characters, so it is
// a faithful second try for names that contain none of them.
Result<std::string> uts46_to_ascii(const std::string& domain) {
  auto strict = idn2_lookup(domain, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  // Names containing a deviation character keep the strict answer, whether it succeeded or failed.
  if (strict || has_deviation_character(domain)) return strict;
  auto lenient = idn2_lookup(domain, IDN2_TRANSITIONAL | IDN2_NFC_INPUT);
  if (lenient) return lenient;
  // When both tries fail, the strict error is the one reported.
  return strict;
}

bool is_label_separator(char32_t c) {
  // Full stop and the three other dots that UTS 46 maps to it.
  return c == '.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61;
}

// Labels are converted one at a time. Plain ASCII labels need only
// lower-casing; libidn2 would also hold them to IDNA2008's hyphen rules,
// which browsers do not apply. A label claiming to be Punycode must decode
// to a valid name, so those and every non-ASCII label go to libidn2.
Result<std::string> domain_to_ascii(std::u32string_view domain) {
  // Labels are joined with a plain '.', whichever separator split them, so empty labels and a
  // trailing dot survive: "a..b." stays "a..b.".
  std::string result;
  std::size_t start = 0;
  while (true) {
    std::size_t end = start;
    while (end < domain.size() && !is_label_separator(domain[end])) ++end;
    const std::u32string_view label = domain.substr(start, end - start);
    bool ascii = true;
    for (char32_t c : label) ascii = ascii && c < 0x80;
    if (ascii) {
      std::string lowered;
      for (char32_t c : label) lowered.push_back(static_cast<char>(ascii_lower(c)));
      // The ACE label is only validated. On success the lower-cased text is kept, not libidn2's
      // output.
      if (starts_with_ace_prefix(lowered)) {
        auto checked = uts46_to_ascii(lowered);
        if (!checked) return fail(checked.error().message);
      }
      result += lowered;
    } else {
      // libidn2 takes C strings, so a NUL would silently cut the label.
      for (char32_t c : label) {
        if (c == 0) return fail("host contains a forbidden code point");
      }
      auto converted = uts46_to_ascii(utf8_encode(label));
      if (!converted) return fail(converted.error().message);
      result += *converted;
    }
    if (end == domain.size()) break;
    result.push_back('.');
    start = end + 1;
  }
  // This happens only when the whole domain was empty.
  if (result.empty()) return fail("host is empty");
  // Runs on the final ASCII, so forbidden characters that percent-decoding produced are caught as
  // well.
  for (char ch : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(ch))) {
      return fail("host contains a forbidden code point");
    }
  }
  return result;
}

}  // namespace

// Brackets mean IPv6 for any scheme, so opaque hosts can hold IPv6 too. Otherwise, opaque hosts
// skip decoding and IDNA, while other hosts are percent-decoded, converted to ASCII, then read as
// IPv4 when they end in a number.
Result<ParsedHost> parse_host(std::u32string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return fail("IPv6 address is missing its closing ']'");
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return fail(address.error().message);
    return ParsedHost{HostKind::Ipv6, serialize_ipv6(*address)};
  }
  if (is_opaque) return parse_opaque_host(input);
  if (input.empty()) return fail("host is empty");

  // Percent-decoding works on bytes, so the code points go through UTF-8 and back. "%C3%A9"
  // becomes U+00E9, and decoded bytes that form no valid UTF-8 become U+FFFD.
  const std::u32string domain = utf8_decode_lossy(percent_decode(utf8_encode(input)));
  auto ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) return fail(ascii_domain.error().message);
  if (ends_in_a_number(*ascii_domain)) {
    auto ipv4 = parse_ipv4(*ascii_domain);
    if (!ipv4) return fail(ipv4.error().message);
    return ParsedHost{HostKind::Ipv4, serialize_ipv4(*ipv4)};
  }
  return ParsedHost{HostKind::Domain, std::move(*ascii_domain)};
}

}  // namespace trellis::url_detail
