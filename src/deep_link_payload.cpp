// Reading the deep-link payload with a SAX reader that accepts one flat
// array of strings and stops at anything else, so nothing nested is ever
// built.
#include "deep_link_payload.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace sorrelkite {
namespace {

class StringArrayReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<std::string> strings;
  bool closed = false;

  bool start_array(std::size_t) override {
    if (opened_) return false;
    opened_ = true;
    return true;
  }
  bool end_array() override {
    closed = true;
    return true;
  }
  bool string(string_t& value) override {
    if (!opened_ || closed) return false;
    strings.push_back(std::move(value));
    return true;
  }
  bool null() override { return false; }
  bool boolean(bool) override { return false; }
  bool number_integer(number_integer_t) override { return false; }
  bool number_unsigned(number_unsigned_t) override { return false; }
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return false; }
  bool key(string_t&) override { return false; }
  bool end_object() override { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool opened_ = false;
};

}  // namespace

std::optional<std::vector<trellis::Url>> read_deep_link_payload(std::string_view payload) {
  // The JSON library skips a leading byte-order mark; the payload's grammar
  // allows only whitespace there.
  if (payload.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  StringArrayReader reader;
  bool ok = nlohmann::json::sax_parse(payload.begin(), payload.end(), &reader, nlohmann::json::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false);
  if (!ok || !reader.closed) return std::nullopt;
  std::vector<trellis::Url> urls;
  urls.reserve(reader.strings.size());
  for (const auto& s : reader.strings) {
    auto url = trellis::Url::parse(s);
    if (!url) return std::nullopt;
    urls.push_back(std::move(*url));
  }
  return urls;
}

}  // namespace sorrelkite
