// application/x-www-form-urlencoded, as HTML forms and URLSearchParams use
// it. Names and values are UTF-8; malformed UTF-8, whether given or
// produced by percent-decoding, turns into U+FFFD rather than an error.
#include "encoding.hpp"
#include "trellis/url.hpp"

namespace trellis {
namespace {

// '+' becomes space before percent-decoding, so a literal plus survives as "%2B". For example,
// "a+b%2B" gives "a b+". The lossy round trip replaces any malformed UTF-8 the decoding produced.
std::string decode_component(std::string_view bytes) {
  std::string plus_as_space(bytes);
  for (char& ch : plus_as_space) {
    if (ch == '+') ch = ' ';
  }
  return url_detail::utf8_encode(url_detail::utf8_decode_lossy(url_detail::percent_decode(plus_as_space)));
}

// Input is decoded lossily first, so malformed bytes are written as U+FFFD's encoding.
void append_encoded_component(std::string& out, std::string_view text) {
  for (char32_t c : url_detail::utf8_decode_lossy(text)) {
    if (c == ' ') {
      out.push_back('+');
    } else {
      url_detail::append_percent_encoded(out, c, url_detail::EncodeSet::FormUrlencoded);
    }
  }
}

}  // namespace

// The `<=` also visits the text after a final '&'. Empty sequences are skipped, so "a&&b" gives
// two pairs. The name ends at the first '=', and a sequence without '=' gets an empty value.
QueryPairs form_urlencoded_parse(std::string_view input) {
  QueryPairs output;
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t amp = input.find('&', start);
    if (amp == std::string_view::npos) amp = input.size();
    const std::string_view bytes = input.substr(start, amp - start);
    start = amp + 1;
    if (bytes.empty()) continue;
    const std::size_t eq = bytes.find('=');
    const std::string_view name = bytes.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : bytes.substr(eq + 1);
    output.emplace_back(decode_component(name), decode_component(value));
  }
  return output;
}

// Every pair gets '=', even with an empty value: ("a", "") gives "a=".
std::string form_urlencoded_serialize(const QueryPairs& pairs) {
  std::string output;
  for (const auto& [name, value] : pairs) {
    if (!output.empty()) output.push_back('&');
    append_encoded_component(output, name);
    output.push_back('=');
    append_encoded_component(output, value);
  }
  return output;
}

}  // namespace trellis
