// Checks the bridge's grant check: the shipped tables refuse everything, and
// hand-built grants are honoured only for the exact command and origin.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "permission_tables.hpp"

namespace {

using trellis::check_command;
using trellis::PermissionTables;

// Builds the refusal text the tests expect, with the command echoed exactly as it was passed, so a
// qualified name such as "dialog|message" comes back with its module prefix.
std::string refusal(const std::string& command) {
  return "Command " + command + " not allowed by ACL";
}

TEST(CheckCommand, ShippedTablesRefuseEveryCommandOfEveryManifest) {
  const PermissionTables tables = build_permission_tables();
  const std::vector<std::string> origins = {"https://app.sorrelkite.example",
                                            "http://127.0.0.1:17613", "https://evil.example",
                                            "null", ""};
  // Counts every name-and-origin pair tried. With 179 distinct commands summed over the manifests,
  // two spellings each and five origins, the loop must reach 179 × 2 × 5 = 1790.
  std::size_t checked = 0;
  for (const auto& [key, manifest] : tables.manifests) {
    // Builds a set per manifest so a command named by both its allow and deny entry is tried once;
    // dialog's ten entries give three commands. A name shared by two manifests is still tried once
    // for each manifest.
    std::set<std::string> commands;
    for (const auto& [id, entry] : manifest.entries) {
      commands.insert(entry.allowed_commands.begin(), entry.allowed_commands.end());
      commands.insert(entry.denied_commands.begin(), entry.denied_commands.end());
    }
    for (const std::string& command : commands) {
      // A page may name a command bare or qualified by its module.
      for (const std::string& named : {command, key + "|" + command}) {
        for (const std::string& origin : origins) {
          const trellis::Status status = check_command(tables, named, origin);
          // ASSERT stops at the first name that is not refused, so error() is only read on a
          // failed Status.
          ASSERT_FALSE(status.has_value()) << named << " from " << origin;
          EXPECT_EQ(status.error().what(), refusal(named));
          ++checked;
        }
      }
    }
  }
  // Guards against the loop above silently covering fewer commands.
  EXPECT_EQ(checked, 179u * 2 * origins.size());
}

TEST(CheckCommand, DialogMessageFromTheAppOriginIsRefused) {
  const PermissionTables tables = build_permission_tables();
  const trellis::Status status =
      check_command(tables, "dialog|message", "https://app.sorrelkite.example");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().what(), "Command dialog|message not allowed by ACL");
}

TEST(CheckCommand, RefusalEchoesTheNameAsSentWhateverItHolds) {
  const PermissionTables tables = build_permission_tables();
  // The last name is built with an explicit length of 8, so it keeps its embedded NUL and the
  // bytes after it; comparing against refusal(name) shows the whole name comes back, not just the
  // part before the NUL.
  const std::vector<std::string> names = {"", "no_such_command", "a b\nc", "{}", "%s",
                                          std::string("nul\0byte", 8)};
  for (const std::string& name : names) {
    const trellis::Status status = check_command(tables, name, "https://app.sorrelkite.example");
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().what(), refusal(name));
  }
}

// One row of the table below: the origins of the grant and of the optional denial on
// "dialog|message", the command and origin asked for, and whether check_command is expected to
// succeed.
struct GrantCase {
  std::string name;
  std::vector<std::string> allowed_origins;  // of a grant on "dialog|message"
  std::vector<std::string> denied_origins;   // of a denial on "dialog|message"
  std::string command;
  std::string origin;
  bool allowed;
};

const std::string kApp = "https://app.sorrelkite.example";

// Taken together, origins match only as exact strings, so a different port or letter case is
// refused. A denial for the same origin outweighs a grant. The "null" and "" origins are refused
// even when they are granted.
const std::vector<GrantCase> kGrantCases = {
    {"granted to the origin", {kApp}, {}, "dialog|message", kApp, true},
    {"one of several origins", {"https://other.example", kApp}, {}, "dialog|message", kApp, true},
    {"another origin", {kApp}, {}, "dialog|message", "https://evil.example", false},
    {"origin with other port", {kApp}, {}, "dialog|message", kApp + ":8443", false},
    {"origin differs in case", {kApp}, {}, "dialog|message", "https://APP.sorrelkite.example",
     false},
    {"grant reaching no page", {}, {}, "dialog|message", kApp, false},
    {"denied for the same origin", {kApp}, {kApp}, "dialog|message", kApp, false},
    {"denied for another origin only", {kApp}, {"https://evil.example"}, "dialog|message", kApp,
     true},
    {"denied without grant", {}, {kApp}, "dialog|message", kApp, false},
    {"command differs in case", {kApp}, {}, "dialog|Message", kApp, false},
    {"command prefix", {kApp}, {}, "dialog|messag", kApp, false},
    {"command with suffix", {kApp}, {}, "dialog|message ", kApp, false},
    {"other command", {kApp}, {}, "dialog|open", kApp, false},
    {"opaque origin granted", {"null"}, {}, "dialog|message", "null", false},
    {"empty origin granted", {""}, {}, "dialog|message", "", false},
};

TEST(CheckCommand, GrantsCoverOnlyTheExactCommandAndOrigin) {
  for (const GrantCase& c : kGrantCases) {
    SCOPED_TRACE(c.name);
    // Each case starts from freshly built tables, so grants and denials from one case cannot carry
    // over into the next.
    PermissionTables tables = build_permission_tables();
    // The grant is pushed even when its origin list is empty, so "grant reaching no page" and
    // "denied without grant" still have an allow record that names no origin.
    tables.grants.allowed_commands["dialog|message"].push_back({c.allowed_origins});
    if (!c.denied_origins.empty()) {
      tables.grants.denied_commands["dialog|message"].push_back({c.denied_origins});
    }
    const trellis::Status status = check_command(tables, c.command, c.origin);
    EXPECT_EQ(status.has_value(), c.allowed);
    if (!status.has_value()) {
      // The refusal names the command as requested, e.g. "dialog|Message", not the granted name it
      // resembles.
      EXPECT_EQ(status.error().what(), refusal(c.command));
    }
  }
}

}  // namespace
