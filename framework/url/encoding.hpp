// Private to the URL library: UTF-8 conversion and the percent-encoding
// rules shared by the parser, the host parser and form-urlencoded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace trellis::url_detail {

// Sets of code points that get percent-encoded; every set also covers all
// non-ASCII code points, so only the ASCII part needs a table.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component, FormUrlencoded };

bool in_encode_set(char32_t c, EncodeSet set);

// Byte strings from callers may be malformed; each invalid sequence becomes
// U+FFFD so that the rest of the library only ever sees scalar values.
std::u32string utf8_decode_lossy(std::string_view bytes);
void append_utf8(std::string& out, char32_t c);
std::string utf8_encode(std::u32string_view text);

void append_percent_encoded_byte(std::string& out, std::uint8_t byte);
// Appends `c` as is when it lies outside `set`, else its UTF-8 bytes as %XX.
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set);
std::string percent_decode(std::string_view bytes);

bool is_ascii_alpha(char32_t c);
bool is_ascii_digit(char32_t c);
bool is_ascii_hex_digit(char32_t c);
bool is_ascii_alphanumeric(char32_t c);
char32_t ascii_lower(char32_t c);
int hex_value(char32_t c);

}  // namespace trellis::url_detail
