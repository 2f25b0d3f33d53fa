// The command bridge's reading of page messages and its answers: malformed
// messages are refused with a clear error and never throw, well-formed ones
// reach the grant check with the origin of the page that sent them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/command_bridge.hpp"
#include "trellis/headless.hpp"
#include "trellis/window.hpp"

#include "headless_app_test.hpp"

namespace {

namespace bridge = trellis::bridge;
using nlohmann::json;

// The prefix of every error about a message the bridge cannot read; the specific reason follows
// it.
const std::string kInvalid = "Invalid command bridge message: ";

// The text of the error returned when the grant tables give no permission for a command.
std::string refusal(const std::string& command) { return "Command " + command + " not allowed by ACL"; }

// depth must be at least 2, because depth - 2 brackets are opened and then closed inside args,
// below the outer object and the args object. For example, nested(4) gives
// {"cmd":"x","args":{"a":[[]]}}.
std::string nested(std::size_t depth) {
  // `depth` containers in all: the message object and depth-1 arrays.
  return R"({"cmd":"x","args":{"a":)" + std::string(depth - 2, '[') + std::string(depth - 2, ']') + "}}";
}

// A message of exactly `size` bytes, padded inside its arguments.
std::string message_of_size(std::size_t size) {
  // head is 39 bytes and tail is 3, so message_of_size(50) holds 8 padding bytes.
  const std::string head = R"({"cmd":"dialog|message","args":{"pad":")";
  const std::string tail = R"("}})";
  // size must be at least head plus tail (42). Below that, the unsigned subtraction wraps.
  return head + std::string(size - head.size() - tail.size(), 'p') + tail;
}

struct MalformedCase {
  std::string name;
  std::string raw;
  std::string why;
};

// Each case holds a name for the trace, the raw message and the reason expected after kInvalid.
// Invalid UTF-8 and a lone surrogate both count as not JSON. The unclosed 500000-bracket input
// reports nesting, not "not JSON", so depth is judged before the parse fails. Sizes just over
// kMaxMessageBytes are refused with their own reason.
const std::vector<MalformedCase> kMalformed = {
    {"empty", "", "not JSON"},
    {"plain text", "dialog|message", "not JSON"},
    {"truncated", R"({"cmd":"dialog|message")", "not JSON"},
    {"trailing text", R"({"cmd":"dialog|message"} x)", "not JSON"},
    {"bad UTF-8", "{\"cmd\":\"dia\xff\xfelog\"}", "not JSON"},
    {"lone surrogate", R"({"cmd":"\ud800"})", "not JSON"},
    {"null", "null", "not an object"},
    {"number", "42", "not an object"},
    {"string", R"("dialog|message")", "not an object"},
    {"array", R"(["dialog|message", {}])", "not an object"},
    {"no command", R"({"args":{}})", "no command name"},
    {"other key", R"({"command":"dialog|message"})", "no command name"},
    {"command is a number", R"({"cmd":1})", "no command name"},
    {"command is null", R"({"cmd":null})", "no command name"},
    {"command is an array", R"({"cmd":["dialog|message"]})", "no command name"},
    {"command is an object", R"({"cmd":{"toString":"dialog|message"}})", "no command name"},
    {"arguments are a number", R"({"cmd":"dialog|message","args":1})", "arguments are not an object"},
    {"arguments are an array", R"({"cmd":"dialog|message","args":[]})", "arguments are not an object"},
    {"arguments are null", R"({"cmd":"dialog|message","args":null})", "arguments are not an object"},
    {"one level too deep", nested(bridge::kMaxNesting + 1), "nested deeper than 64 levels"},
    {"very deep", nested(200000), "nested deeper than 64 levels"},
    {"very deep and unclosed", R"({"cmd":"x","args":)" + std::string(500000, '['), "nested deeper than 64 levels"},
    {"one byte too large", message_of_size(bridge::kMaxMessageBytes + 1), "larger than 1048576 bytes"},
    {"far too large", message_of_size(64 * bridge::kMaxMessageBytes), "larger than 1048576 bytes"},
};

// Default tables grant nothing. If a malformed message ever reached the grant check, the error
// would be the ACL refusal, so the exact reason shows reading stopped first. read_message and
// answer_message must give the same text.
TEST(CommandBridge, MalformedMessagesAreRefusedWithWhatWasWrong) {
  const trellis::PermissionTables tables;
  for (const MalformedCase& c : kMalformed) {
    SCOPED_TRACE(c.name);
    auto read = bridge::read_message(c.raw);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().what(), kInvalid + c.why);
    auto answer = bridge::answer_message(tables, c.raw, "https://app.example/");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().what(), kInvalid + c.why);
  }
}

TEST(CommandBridge, WellFormedMessagesYieldTheCommandAndItsArguments) {
  struct Case {
    std::string raw;
    std::string command;
    json args;
  };
  // These cases show what counts as well-formed. A missing args becomes an empty object, extra
  // keys are ignored, an empty or unknown command name is still read, and an escaped NUL stays
  // inside the 3-byte name. Messages exactly at the nesting and size bounds are accepted.
  const std::vector<Case> cases = {
      {R"({"cmd":"dialog|message","args":{"message":"hi","kind":"info"}})", "dialog|message",
       json{{"message", "hi"}, {"kind", "info"}}},
      {R"({"cmd":"made_up"})", "made_up", json::object()},
      {R"({"args":{},"cmd":"","extra":[1,2]})", "", json::object()},
      {R"({"cmd":"a\u0000b","args":{}})", std::string("a\0b", 3), json::object()},
      {nested(bridge::kMaxNesting), "x", json::parse(nested(bridge::kMaxNesting))["args"]},
      {message_of_size(bridge::kMaxMessageBytes), "dialog|message",
       json::parse(message_of_size(bridge::kMaxMessageBytes))["args"]},
  };
  for (const Case& c : cases) {
    // Only the first 80 characters label the trace, since one raw message is a megabyte long.
    SCOPED_TRACE(c.raw.substr(0, 80));
    auto call = bridge::read_message(c.raw);
    ASSERT_TRUE(call.has_value()) << call.error().what();
    EXPECT_EQ(call->command, c.command);
    EXPECT_EQ(call->args, c.args);
  }
}

TEST(CommandBridge, EveryCommandIsRefusedWithoutAGrantFromAnyPage) {
  // Empty tables refuse every command from every page, even a name that looks like the error text
  // itself. Each refusal quotes the command exactly as sent.
  const trellis::PermissionTables tables;
  const std::vector<std::string> pages = {"https://app.example/notes", "http://127.0.0.1:17613/",
                                          "data:text/html,<p>hi", "about:blank", "file:///etc/passwd", "",
                                          "not a url"};
  const std::vector<std::string> commands = {"dialog|message", "plugin:dialog|message", "made_up_command",
                                             "", "Command x"};
  for (const std::string& page : pages) {
    for (const std::string& command : commands) {
      SCOPED_TRACE(page + " " + command);
      // dump always produces valid JSON, so only the grant decides the outcome.
      const std::string raw = json{{"cmd", command}, {"args", {{"message", "hi"}}}}.dump();
      auto answer = bridge::answer_message(tables, raw, page);
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().what(), refusal(command));
    }
  }
  // At the boundary of the size and depth bounds the refusal is the grant's.
  for (const std::string& raw : {message_of_size(bridge::kMaxMessageBytes), nested(bridge::kMaxNesting)}) {
    // A message exactly at the size or nesting bound gets past reading. Its error is the grant
    // refusal beginning "Command ", not an invalid-message error.
    auto answer = bridge::answer_message(tables, raw, "https://app.example/");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().what().rfind("Command ", 0), 0u) << answer.error().what();
  }
}

// The grant is looked up for the origin of the page's address, not the
// address itself; a grant of an origin reaches no other page.
TEST(CommandBridge, TheGrantCheckSeesThePagesOrigin) {
  trellis::PermissionTables tables;
  tables.grants.allowed_commands["dialog|message"].push_back({{"https://app.example"}});
  struct Case {
    std::string page;
    bool granted;
  };
  // Path, query and fragment do not affect the origin. Host case and the explicit default port 443
  // normalise to the granted origin. Another port, another scheme, a longer host, or the origin
  // text appearing inside a path or data URL do not match.
  const std::vector<Case> cases = {
      {"https://app.example/", true},
      {"https://app.example/notes/1?x=1#top", true},
      {"https://APP.example:443/", true},
      {"https://app.example:8443/", false},
      {"http://app.example/", false},
      {"https://app.example.evil.test/", false},
      {"https://evil.test/https://app.example/", false},
      {"data:text/html,https://app.example", false},
      {"about:blank", false},
  };
  const std::string raw = R"({"cmd":"dialog|message","args":{}})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    auto answer = bridge::answer_message(tables, raw, c.page);
    ASSERT_FALSE(answer.has_value()) << "no command runs: the framework registers none";
    // A granted command passes the check and then finds nothing to run.
    EXPECT_EQ(answer.error().what(), c.granted ? "Command dialog|message not found" : refusal("dialog|message"));
  }
}

// What a backend's page script posts: the sending document's origin decides
// the grant; a missing origin line or a message over the bound is refused
// before the message is read.
TEST(CommandBridge, PostedMessagesAreJudgedByTheOriginTheyCarry) {
  trellis::PermissionTables tables;
  // The same single grant as above, now judged through the posted form.
  tables.grants.allowed_commands["dialog|message"].push_back({{"https://app.example"}});
  const std::string raw = R"({"cmd":"dialog|message","args":{}})";
  struct Case {
    std::string posted;
    std::string refusal;
  };
  // The posted form is an origin line, a newline, then the message. "null", a foreign origin and
  // an empty origin reach the grant check and are refused. A missing newline, or an origin line
  // longer than kMaxOriginBytes, reads as no origin. After the origin line, the usual size and
  // JSON rules apply.
  const std::vector<Case> cases = {
      {"https://app.example\n" + raw, "Command dialog|message not found"},
      {"null\n" + raw, refusal("dialog|message")},
      {"https://evil.test\n" + raw, refusal("dialog|message")},
      {"\n" + raw, refusal("dialog|message")},
      {raw, kInvalid + "no origin"},
      {std::string(bridge::kMaxOriginBytes + 1, 'h') + "\n" + raw, kInvalid + "no origin"},
      {"https://app.example\nnot json", kInvalid + "not JSON"},
      {"https://app.example\n" + message_of_size(bridge::kMaxMessageBytes + 1), bridge::too_large_refusal()},
      {"https://app.example\n" + message_of_size(bridge::kMaxMessageBytes), "Command dialog|message not found"},
  };
  for (const Case& c : cases) {
    // Only the first 60 characters label the trace, since some posted texts exceed a megabyte.
    SCOPED_TRACE(c.posted.substr(0, 60));
    auto answer = bridge::answer_posted(tables, c.posted);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().what(), c.refusal);
  }
  // too_large_refusal is the same text read_message gives for an oversized message.
  EXPECT_EQ(bridge::too_large_refusal(), kInvalid + "larger than 1048576 bytes");
}

class HeadlessBridge : public trellis_test::HeadlessAppTest<> {
 protected:
  void SetUp() override {
    trellis::AppContext context;
    context.permissions.grants.allowed_commands["granted"].push_back({{"https://app.example"}});
    start_app(std::move(context));
  }
  trellis::WebviewWindow window(const std::string& url) {
    auto parsed = trellis::Url::parse(url);
    EXPECT_TRUE(parsed.has_value());
    auto w = trellis::build_webview_window(trellis::new_window_builder(handle(), "w", *parsed));
    EXPECT_TRUE(w.has_value());
    return *w;
  }
};

TEST_F(HeadlessBridge, InvokeAnswersAsTheWindowsCurrentPageFromTheAppContext) {
  auto w = window("https://app.example/");
  const std::string granted = R"({"cmd":"granted"})";
  // invoke_command judges the message by the window's current page and the permission tables of
  // the app context given at start.
  auto answer = trellis::headless::invoke_command(w, granted);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().what(), "Command granted not found");
  answer = trellis::headless::invoke_command(w, R"({"cmd":"dialog|message"})");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().what(), refusal("dialog|message"));
  // "[]" is valid JSON but not an object, so it fails at reading, before any grant is checked.
  answer = trellis::headless::invoke_command(w, "[]");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().what(), kInvalid + "not an object");

  // Once the window shows another page, that page's origin decides.
  auto data = trellis::Url::parse("data:text/html,<p>hi");
  ASSERT_TRUE(data.has_value());
  // A finished load of a data: URL becomes the window's current page. Its origin does not match
  // the grant, so the same command that reached "not found" above is now refused.
  trellis::headless::deliver_page_load(w, trellis::PageLoadKind::Finished, *data);
  answer = trellis::headless::invoke_command(w, granted);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().what(), refusal("granted"));
}

}  // namespace
