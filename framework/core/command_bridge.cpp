// Reading and deciding the bridge's messages. Pages are outside input: the
// text is size- and depth-checked before a value is built from it, and no
// malformed message can throw past this file.
#include "core/command_bridge.hpp"

#include <string>

#include "trellis/url.hpp"

namespace trellis::bridge {
namespace {

Unexpected<Error> malformed(const std::string& why) { return fail("Invalid command bridge message: " + why); }

// Walks the text once without building anything, stopping at the first
// container past the nesting bound, so a hostile depth never reaches the
// (recursive) value code.
class NestingCheck final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool too_deep = false;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return enter(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return leave(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool enter() {
    if (++depth_ > kMaxNesting) too_deep = true;
    return !too_deep;
  }
  bool leave() {
    --depth_;
    return true;
  }
  std::size_t depth_ = 0;
};

std::string origin_of(std::string_view page_url) {
  auto url = Url::parse(page_url);
  // An unreadable address has no origin; the grant check refuses it.
  return url ? url->origin().serialize() : std::string();
}

}  // namespace

std::string too_large_refusal() {
  return malformed("larger than " + std::to_string(kMaxMessageBytes) + " bytes").error.message;
}

Result<Call> read_message(std::string_view raw) {
  if (raw.size() > kMaxMessageBytes) return fail(too_large_refusal());
  NestingCheck check;
  const bool well_formed = nlohmann::json::sax_parse(raw, &check, nlohmann::json::input_format_t::json, true);
  if (check.too_deep) return malformed("nested deeper than " + std::to_string(kMaxNesting) + " levels");
  if (!well_formed) return malformed("not JSON");

  nlohmann::json message = nlohmann::json::parse(raw, nullptr, false);
  if (message.is_discarded()) return malformed("not JSON");
  if (!message.is_object()) return malformed("not an object");
  const auto command = message.find("cmd");
  if (command == message.end() || !command->is_string()) return malformed("no command name");
  Call call{command->get<std::string>(), nlohmann::json::object()};
  if (const auto args = message.find("args"); args != message.end()) {
    if (!args->is_object()) return malformed("arguments are not an object");
    call.args = std::move(*args);
  }
  return call;
}

namespace {

Result<nlohmann::json> answer_from_origin(const PermissionTables& tables, std::string_view raw,
                                          std::string_view origin) {
  auto call = read_message(raw);
  if (!call) return Unexpected<Error>{call.error()};
  if (auto granted = check_command(tables, call->command, origin); !granted) {
    return Unexpected<Error>{granted.error()};
  }
  // The framework registers no command a grant could reach; a granted name
  // still has nothing to run.
  return fail("Command " + call->command + " not found");
}

}  // namespace

Result<nlohmann::json> answer_message(const PermissionTables& tables, std::string_view raw,
                                      std::string_view page_url) {
  return answer_from_origin(tables, raw, origin_of(page_url));
}

Result<nlohmann::json> answer_posted(const PermissionTables& tables, std::string_view posted) {
  const std::size_t line_end = posted.find('\n');
  if (line_end == std::string_view::npos || line_end > kMaxOriginBytes) return malformed("no origin");
  // read_message refuses a message over the bound.
  return answer_from_origin(tables, posted.substr(line_end + 1), posted.substr(0, line_end));
}

}  // namespace trellis::bridge
