// Private to the URL library: the basic URL parser's state machine. It is a
// class (a friend of Url) so that it can fill in a Url's fields directly.
#pragma once

#include <string>
#include <string_view>

#include "trellis/result.hpp"
#include "trellis/url.hpp"

namespace trellis {

class UrlParser {
 public:
  UrlParser(std::u32string input, const Url* base) : input_(std::move(input)), base_(base) {}

  // Runs the whole state machine once; the parser is not reusable.
  Result<Url> run();

 private:
  enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
  };

  char32_t c() const;
  char32_t at(std::ptrdiff_t index) const;
  bool remaining_starts_with(char32_t ch) const;
  bool starts_with_windows_drive_letter_at(std::ptrdiff_t index) const;
  bool special() const { return Url::is_special_scheme(url_.scheme_); }
  void shorten_path();
  void copy_authority_from_base();

  std::u32string input_;
  const Url* base_;
  Url url_;
  std::ptrdiff_t pointer_ = 0;
};

}  // namespace trellis
