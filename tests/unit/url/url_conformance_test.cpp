// Runs the web-platform-tests URL parsing data against Url::parse. Every
// case written in ASCII must pass; cases with non-ASCII input depend on
// libidn2's IDNA rules, which differ from UTS 46 on some exotic names, so
// those are counted and reported rather than asserted.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "trellis/url.hpp"

namespace {

using trellis::Url;

struct Case {
  std::string input;
  std::optional<std::string> base;
  bool failure = false;
  nlohmann::json expected;
};

// Reads exactly four hex digits starting at `at`, in either case, and returns their value (0 to
// 0xFFFF) or -1 when fewer than four characters remain or any is not hex; "D83D" gives
// ((13*16+8)*16+3)*16+13 = 55357.
int hex4(const std::string& text, std::size_t at) {
  if (at + 4 > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char ch = text[i];
    int digit = -1;
    if (ch >= '0' && ch <= '9') digit = ch - '0';
    if (ch >= 'a' && ch <= 'f') digit = ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') digit = ch - 'A' + 10;
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// The data holds unpaired surrogate escapes, which JSON allows but UTF-8
// cannot carry. A browser turns them into U+FFFD when making the URL
// string, so the same is done to the text before it is parsed as JSON.
std::string replace_lone_surrogates(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Escapes are only looked at inside a JSON string literal; everything between strings is copied
  // through unchanged.
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (!in_string) {
      if (ch == '"') in_string = true;
      out.push_back(ch);
      continue;
    }
    if (ch == '"') {
      in_string = false;
      out.push_back(ch);
      continue;
    }
    if (ch != '\\' || i + 1 >= text.size()) {
      out.push_back(ch);
      continue;
    }
    if (text[i + 1] != 'u') {
      out.append(text, i, 2);
      ++i;
      continue;
    }
    // A malformed escape makes hex4 return -1, so neither flag is set and the six characters are
    // copied for the JSON parser to judge.
    const int unit = hex4(text, i + 2);
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    // A high surrogate directly followed by a low one is a valid pair and is kept as all twelve
    // characters; the bound makes sure the second escape lies inside the text.
    if (high && i + 11 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') {
      const int next = hex4(text, i + 8);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(text, i, 12);
        // Eleven here plus the loop's ++i skips the whole pair.
        i += 11;
        continue;
      }
    }
    if (high || low) {
      out += "\\uFFFD";
    } else {
      out.append(text, i, 6);
    }
    i += 5;
  }
  return out;
}

// Reads the whole file from the directory given by TEST_DATA_DIR, repairs the surrogates and
// parses it as JSON; each call reloads, so the two tests do not share state.
std::vector<Case> load_cases() {
  std::ifstream file(std::string(TEST_DATA_DIR) + "/urltestdata.json");
  std::stringstream text;
  text << file.rdbuf();
  const auto data = nlohmann::json::parse(replace_lone_surrogates(text.str()));
  std::vector<Case> cases;
  for (const auto& entry : data) {
    // Plain strings in the top-level array are skipped, since only objects are cases.
    if (!entry.is_object()) continue;  // comments
    Case c;
    c.input = entry.at("input").get<std::string>();
    // A JSON null base means the input is parsed on its own; .at throws when the key is missing
    // altogether.
    if (!entry.at("base").is_null()) c.base = entry.at("base").get<std::string>();
    c.failure = entry.value("failure", false);
    c.expected = entry;
    cases.push_back(std::move(c));
  }
  return cases;
}

// The cast matters because char may be signed, where bytes of 0x80 and above would compare as
// negative.
bool is_ascii(const std::string& s) {
  for (char ch : s) {
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  }
  return true;
}

std::string with_prefix(char prefix, const std::optional<std::string>& part) {
  if (!part || part->empty()) return "";
  return prefix + *part;
}

// What the JavaScript URL getters would return.
struct Getters {
  std::string href, protocol, username, password, host, hostname, port, pathname, search, hash, origin;

  // host is declared before hostname but is built from it, so it is left out of the list and
  // filled in the body.
  explicit Getters(const Url& url)
      : href(url.href()),
        protocol(url.scheme() + ":"),
        username(url.username()),
        password(url.password()),
        hostname(url.host().value_or("")),
        port(url.port() ? std::to_string(*url.port()) : ""),
        pathname(url.path()),
        search(with_prefix('?', url.query())),
        hash(with_prefix('#', url.fragment())),
        origin(url.origin().serialize()) {
    host = hostname;
    if (url.port()) host += ":" + port;
  }
};

// Describes every difference from the expected outcome; empty means pass.
std::vector<std::string> check(const Case& c) {
  std::vector<std::string> problems;
  std::optional<Url> base;
  if (c.base) {
    auto parsed_base = Url::parse(*c.base);
    // A base that fails to parse ends the case as a problem, even in cases that expect failure.
    if (!parsed_base) {
      problems.push_back("base failed to parse: " + parsed_base.error().message);
      return problems;
    }
    base = *parsed_base;
  }
  const auto parsed = Url::parse(c.input, base ? &*base : nullptr);
  // Failure cases check only that parsing failed; none of the getters are compared.
  if (c.failure) {
    if (parsed) problems.push_back("expected failure, got " + parsed->href());
    return problems;
  }
  if (!parsed) {
    problems.push_back("unexpected failure: " + parsed.error().message);
    return problems;
  }
  const Getters got(*parsed);
  // Pairs each JSON key with the matching getter so that one loop compares them all.
  const std::pair<const char*, const std::string*> fields[] = {
      {"href", &got.href},         {"protocol", &got.protocol}, {"username", &got.username},
      {"password", &got.password}, {"host", &got.host},         {"hostname", &got.hostname},
      {"port", &got.port},         {"pathname", &got.pathname}, {"search", &got.search},
      {"hash", &got.hash},         {"origin", &got.origin},
  };
  for (const auto& [name, actual] : fields) {
    // Keys absent from the case are not checked, so a case tests only what it names.
    if (!c.expected.contains(name)) continue;
    const auto expected = c.expected.at(name).get<std::string>();
    if (expected != *actual) {
      problems.push_back(std::string(name) + ": expected \"" + expected + "\", got \"" + *actual + "\"");
    }
  }
  // searchParams is compared by serialising the parsed query pairs again, not by the raw query
  // text.
  if (c.expected.contains("searchParams")) {
    const auto expected = c.expected.at("searchParams").get<std::string>();
    const auto actual = trellis::form_urlencoded_serialize(parsed->query_pairs());
    if (expected != actual) {
      problems.push_back("searchParams: expected \"" + expected + "\", got \"" + actual + "\"");
    }
  }
  return problems;
}

std::string describe(const Case& c) {
  return "input \"" + c.input + "\" base " + (c.base ? "\"" + *c.base + "\"" : std::string("null"));
}

TEST(UrlConformance, EveryAsciiCasePasses) {
  const auto cases = load_cases();
  std::size_t checked = 0;
  for (const auto& c : cases) {
    // A case counts as ASCII only when both its input and any base are ASCII.
    if (!is_ascii(c.input) || (c.base && !is_ascii(*c.base))) continue;
    ++checked;
    // ADD_FAILURE does not stop the test, so every problem of every case is reported.
    for (const auto& problem : check(c)) ADD_FAILURE() << describe(c) << ": " << problem;
  }
  // Guards against a data file that failed to load or lost most of its cases.
  EXPECT_GE(checked, 600u);
}

TEST(UrlConformance, NonAsciiCasesAreReported) {
  const auto cases = load_cases();
  std::size_t total = 0;
  std::size_t passing = 0;
  for (const auto& c : cases) {
    // The exact opposite of the ASCII test's filter, so each case runs in exactly one of the two
    // tests.
    if (is_ascii(c.input) && (!c.base || is_ascii(*c.base))) continue;
    ++total;
    const auto problems = check(c);
    if (problems.empty()) {
      ++passing;
    } else {
      // Only the first problem of a mismatching case is printed.
      std::cout << "  non-ASCII mismatch: " << describe(c) << ": " << problems.front() << "\n";
    }
  }
  std::cout << "non-ASCII cases passing: " << passing << " of " << total << std::endl;
  // Only the presence of non-ASCII cases is asserted; how many pass is printed, not checked.
  EXPECT_GT(total, 0u);
}

}  // namespace
