// Checks the compiled-in permission vocabulary: its shape, its counts, the
// allow/deny pairing and the entries that depart from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "permission_tables.hpp"

namespace {

using trellis::PermissionEntry;
using trellis::PermissionManifest;
using trellis::PermissionTables;

// Built once on first use and shared by every test that only reads the tables; tests that change
// tables build their own copy.
const PermissionTables& tables() {
  static const PermissionTables built = build_permission_tables();
  return built;
}

const PermissionManifest& manifest(const std::string& key) {
  const auto found = tables().manifests.find(key);
  // Throws instead of returning end(), so a missing key fails the test with the key named rather
  // than dereferencing an end iterator.
  if (found == tables().manifests.end()) throw std::runtime_error("no manifest " + key);
  return found->second;
}

// Returns the union of allowed and denied commands across all entries. Because allow-x and deny-x
// share x, core:window's 158 entries give 79 commands.
std::set<std::string> commands_of(const PermissionManifest& m) {
  std::set<std::string> commands;
  for (const auto& [id, entry] : m.entries) {
    commands.insert(entry.allowed_commands.begin(), entry.allowed_commands.end());
    commands.insert(entry.denied_commands.begin(), entry.denied_commands.end());
  }
  return commands;
}

bool starts_with(const std::string& text, const std::string& prefix) {
  // compare with pos 0 cannot go out of range; when text is shorter than prefix, the strings
  // differ and the result is false.
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Expected entry count, distinct-command count and default-group member count for one manifest.
struct ManifestCounts {
  std::string key;
  std::size_t entries;
  std::size_t commands;
  std::size_t default_members;
};

// Rows are in ascending key order, the order the key test expects iteration to yield. The columns
// sum to 363 entries, 179 commands and 112 members, the totals checked below.
const std::vector<ManifestCounts> kCounts = {
    {"core", 0, 0, 9},          {"core:app", 32, 16, 8},     {"core:event", 8, 4, 4},
    {"core:image", 10, 5, 5},   {"core:menu", 44, 22, 22},   {"core:path", 16, 8, 8},
    {"core:resources", 2, 1, 1}, {"core:tray", 24, 12, 12},  {"core:webview", 36, 18, 4},
    {"core:window", 158, 79, 28}, {"deep-link", 8, 4, 1},    {"dialog", 10, 3, 3},
    {"opener", 7, 3, 3},        {"updater", 8, 4, 4},
};

// Entries whose identifier does not name the one command they cover.
const std::set<std::string> kAliasEntries = {"allow-ask", "deny-ask", "allow-confirm",
                                             "deny-confirm"};
// The one entry that carries a URL scope and names no command.
const std::string kScopeEntry = "allow-default-urls";

TEST(PermissionTables, HoldsExactlyTheFourteenManifestsInKeyOrder) {
  std::vector<std::string> keys;
  // Keys are collected in iteration order, so the vector comparison checks both which manifests
  // exist and their order.
  for (const auto& [key, m] : tables().manifests) keys.push_back(key);
  std::vector<std::string> expected;
  for (const auto& row : kCounts) expected.push_back(row.key);
  EXPECT_EQ(keys, expected);
}

TEST(PermissionTables, CountsPerManifestAndInTotal) {
  std::size_t entries = 0, commands = 0, members = 0;
  for (const auto& row : kCounts) {
    SCOPED_TRACE(row.key);
    const PermissionManifest& m = manifest(row.key);
    // ASSERT so the default_group dereferences below never touch an empty optional.
    ASSERT_TRUE(m.default_group.has_value());
    EXPECT_EQ(m.entries.size(), row.entries);
    EXPECT_EQ(commands_of(m).size(), row.commands);
    EXPECT_EQ(m.default_group->members.size(), row.default_members);
    entries += m.entries.size();
    // Adds each manifest's distinct count, so a command name present in two manifests counts once
    // per manifest.
    commands += commands_of(m).size();
    members += m.default_group->members.size();
  }
  EXPECT_EQ(entries, 363u);
  EXPECT_EQ(commands, 179u);
  EXPECT_EQ(members, 112u);
}

struct CommandBounds {
  std::string key;
  std::string first;
  std::string last;
};

// The lowest and highest command name of each manifest: catches a list that
// was cut short or had a name mistyped at either end.
TEST(PermissionTables, CommandListsRunFromTheirFirstToTheirLastName) {
  // First and last come from a std::set, so they follow byte order, e.g. "app_hide" sorts before
  // "version". core:resources has one command, so both ends are "close".
  const std::vector<CommandBounds> bounds = {
      {"core:app", "app_hide", "version"},
      {"core:event", "emit", "unlisten"},
      {"core:image", "from_bytes", "size"},
      {"core:menu", "append", "text"},
      {"core:path", "basename", "resolve_directory"},
      {"core:resources", "close", "close"},
      {"core:tray", "get_by_id", "set_visible"},
      {"core:webview", "clear_all_browsing_data", "webview_size"},
      {"core:window", "activity_name", "unminimize"},
      {"deep-link", "get_current", "unregister"},
      {"dialog", "message", "save"},
      {"opener", "open_path", "reveal_item_in_dir"},
      {"updater", "check", "install"},
  };
  for (const auto& row : bounds) {
    SCOPED_TRACE(row.key);
    const std::set<std::string> commands = commands_of(manifest(row.key));
    // Guards the begin and rbegin dereferences against an empty set.
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(*commands.begin(), row.first);
    EXPECT_EQ(*commands.rbegin(), row.last);
  }
}

TEST(PermissionTables, EveryManifestHasOnlyItsEmptyDefaultGroupAndNoSchema) {
  for (const auto& [key, m] : tables().manifests) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(m.default_group.has_value());
    EXPECT_EQ(m.default_group->identifier, "default");
    EXPECT_EQ(m.default_group->description, "");
    EXPECT_TRUE(m.groups.empty());
    EXPECT_FALSE(m.global_scope_schema.has_value());
  }
}

TEST(PermissionTables, CoreDefaultGroupIsTheNineModuleDefaults) {
  const PermissionManifest& core = manifest("core");
  EXPECT_TRUE(core.entries.empty());
  // This is the stored order, not alphabetical: "core:path" comes first and "core:tray" last.
  const std::vector<std::string> expected = {
      "core:path:default",  "core:event:default",     "core:window:default",
      "core:webview:default", "core:app:default",     "core:image:default",
      "core:resources:default", "core:menu:default",  "core:tray:default"};
  EXPECT_EQ(core.default_group->members, expected);
  for (const std::string& member : expected) {
    // Strips the ":default" suffix, e.g. "core:path:default" becomes "core:path", and expects
    // exactly one manifest under that key.
    const std::string key = member.substr(0, member.size() - std::string(":default").size());
    EXPECT_EQ(tables().manifests.count(key), 1u) << member;
  }
}

TEST(PermissionTables, DefaultMembersOfModulesAndExtensionsAreTheirOwnAllowEntries) {
  for (const auto& [key, m] : tables().manifests) {
    // core is skipped because its members name other manifests' default groups, not entries of its
    // own.
    if (key == "core") continue;
    SCOPED_TRACE(key);
    const auto& members = m.default_group->members;
    // The set is smaller than the vector only when a member repeats.
    EXPECT_EQ(std::set<std::string>(members.begin(), members.end()).size(), members.size())
        << "repeated member";
    for (const std::string& member : members) {
      EXPECT_TRUE(starts_with(member, "allow-")) << member;
      // Each member must name an entry of the same manifest.
      EXPECT_EQ(m.entries.count(member), 1u) << member;
    }
  }
}

struct StoredOrder {
  std::string key;
  std::vector<std::string> members;
};

// Manifests whose stored order differs from identifier order, so a builder
// that sorted or regenerated the members would be caught.
const std::vector<StoredOrder> kStoredOrders = {
    {"core:app",
     {"allow-version", "allow-name", "allow-trellis-version", "allow-identifier",
      "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
      "allow-supports-multiple-windows"}},
    {"core:event", {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
    {"core:path",
     {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
      "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"}},
    {"core:webview",
     {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
      "allow-internal-toggle-devtools"}},
    {"dialog", {"allow-message", "allow-save", "allow-open"}},
    {"opener", {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
    {"updater", {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
};

// Vector equality, so the same members in a different order fail.
TEST(PermissionTables, DefaultMembersKeepTheirStoredOrder) {
  for (const auto& row : kStoredOrders) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(manifest(row.key).default_group->members, row.members);
  }
}

// The rule is the "allow-" or "deny-" prefix followed by the single command with '_' turned into
// '-', e.g. allow-resolve-directory covers resolve_directory. The scope entry and the ask/confirm
// aliases are exempt.
TEST(PermissionTables, EntriesFollowTheIdentifierRule) {
  for (const auto& [key, m] : tables().manifests) {
    for (const auto& [id, entry] : m.entries) {
      SCOPED_TRACE(key + " " + id);
      EXPECT_EQ(entry.identifier, id);
      EXPECT_FALSE(entry.description.has_value());
      EXPECT_FALSE(entry.platforms.has_value());
      EXPECT_FALSE(entry.format_version.has_value());
      if (id == kScopeEntry || kAliasEntries.count(id)) continue;
      EXPECT_FALSE(entry.allowed_scope.has_value());
      EXPECT_FALSE(entry.denied_scope.has_value());
      const bool allow = starts_with(id, "allow-");
      // ASSERT because the substr offsets below, 6 for "allow-" and 5 for "deny-", assume one of
      // the two prefixes.
      ASSERT_TRUE(allow || starts_with(id, "deny-"));
      const auto& covered = allow ? entry.allowed_commands : entry.denied_commands;
      const auto& other = allow ? entry.denied_commands : entry.allowed_commands;
      // Exactly one command, checked before front() is read.
      ASSERT_EQ(covered.size(), 1u);
      EXPECT_TRUE(other.empty());
      std::string expected_suffix = covered.front();
      std::replace(expected_suffix.begin(), expected_suffix.end(), '_', '-');
      EXPECT_EQ(id.substr(allow ? 6 : 5), expected_suffix);
      // Commands may hold only lowercase letters and '_', so no command already contains '-' and
      // the '_'-to-'-' mapping cannot send two commands to one identifier.
      EXPECT_EQ(covered.front().find_first_not_of("abcdefghijklmnopqrstuvwxyz_"),
                std::string::npos);
    }
  }
}

TEST(PermissionTables, EveryAllowEntryHasItsDenyTwinExceptTheUrlScope) {
  for (const auto& [key, m] : tables().manifests) {
    std::size_t allows = 0, denies = 0;
    for (const auto& [id, entry] : m.entries) {
      SCOPED_TRACE(key + " " + id);
      if (starts_with(id, "deny-")) {
        ++denies;
        // Every deny entry must have its allow counterpart.
        EXPECT_EQ(m.entries.count("allow-" + id.substr(5)), 1u) << "deny without allow";
        continue;
      }
      ASSERT_TRUE(starts_with(id, "allow-"));
      ++allows;
      const auto twin = m.entries.find("deny-" + id.substr(6));
      if (id == kScopeEntry) {
        EXPECT_EQ(key, "opener");
        EXPECT_EQ(twin, m.entries.end());
        continue;
      }
      ASSERT_NE(twin, m.entries.end());
      // The twin must deny exactly the list the allow entry allows, and allow nothing.
      EXPECT_EQ(twin->second.denied_commands, entry.allowed_commands);
      EXPECT_TRUE(twin->second.allowed_commands.empty());
    }
    // Allows and denies pair up except in opener: its 7 entries are 3 allow/deny pairs plus
    // allow-default-urls, which makes 4 allows and 3 denies.
    EXPECT_EQ(allows, denies + (key == "opener" ? 1u : 0u)) << key;
  }
}

struct DialogRow {
  std::string identifier;
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
};

// ask and confirm are extra identifiers for the message command, which is why dialog has ten
// entries but only three commands.
TEST(PermissionTables, DialogAskAndConfirmCoverTheMessageCommand) {
  const std::vector<DialogRow> rows = {
      {"allow-ask", {"message"}, {}},     {"deny-ask", {}, {"message"}},
      {"allow-confirm", {"message"}, {}}, {"deny-confirm", {}, {"message"}},
      {"allow-message", {"message"}, {}}, {"deny-message", {}, {"message"}},
      {"allow-open", {"open"}, {}},       {"deny-open", {}, {"open"}},
      {"allow-save", {"save"}, {}},       {"deny-save", {}, {"save"}},
  };
  const PermissionManifest& dialog = manifest("dialog");
  // Equal sizes together with the lookups below mean dialog has no entry outside these rows.
  ASSERT_EQ(dialog.entries.size(), rows.size());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.identifier);
    const auto found = dialog.entries.find(row.identifier);
    ASSERT_NE(found, dialog.entries.end());
    EXPECT_EQ(found->second.allowed_commands, row.allowed);
    EXPECT_EQ(found->second.denied_commands, row.denied);
    EXPECT_FALSE(found->second.allowed_scope.has_value());
    EXPECT_FALSE(found->second.denied_scope.has_value());
  }
  EXPECT_EQ(commands_of(dialog), (std::set<std::string>{"message", "open", "save"}));
}

TEST(PermissionTables, OpenerDefaultUrlsCarriesTheFourUrlPatternsAndNoCommand) {
  const PermissionManifest& opener = manifest("opener");
  const auto found = opener.entries.find(kScopeEntry);
  ASSERT_NE(found, opener.entries.end());
  const PermissionEntry& entry = found->second;
  EXPECT_TRUE(entry.allowed_commands.empty());
  EXPECT_TRUE(entry.denied_commands.empty());
  EXPECT_FALSE(entry.denied_scope.has_value());
  ASSERT_TRUE(entry.allowed_scope.has_value());
  // The expected patterns are parsed with ScopeValue::parse, so they are compared as values. The
  // vector comparison also fixes their order: mailto, tel, http, https.
  const std::vector<trellis::ScopeValue> expected = {
      trellis::ScopeValue::parse(R"({"url":"mailto:*"})"),
      trellis::ScopeValue::parse(R"({"url":"tel:*"})"),
      trellis::ScopeValue::parse(R"({"url":"http://*"})"),
      trellis::ScopeValue::parse(R"({"url":"https://*"})"),
  };
  EXPECT_EQ(*entry.allowed_scope, expected);
  EXPECT_EQ(opener.entries.count("deny-default-urls"), 0u);
}

TEST(PermissionTables, NoOtherEntryHasAScope) {
  for (const auto& [key, m] : tables().manifests) {
    for (const auto& [id, entry] : m.entries) {
      if (key == "opener" && id == kScopeEntry) continue;
      EXPECT_FALSE(entry.allowed_scope.has_value()) << key << " " << id;
      EXPECT_FALSE(entry.denied_scope.has_value()) << key << " " << id;
    }
  }
}

TEST(PermissionTables, FrameworkVersionCommandCarriesTheFrameworkName) {
  const PermissionManifest& app = manifest("core:app");
  const auto allow = app.entries.find("allow-trellis-version");
  const auto deny = app.entries.find("deny-trellis-version");
  ASSERT_NE(allow, app.entries.end());
  ASSERT_NE(deny, app.entries.end());
  EXPECT_EQ(allow->second.allowed_commands, std::vector<std::string>{"trellis_version"});
  EXPECT_EQ(deny->second.denied_commands, std::vector<std::string>{"trellis_version"});
}

TEST(PermissionTables, LookupOfAnyOtherKeyFindsNothing) {
  // Lookup is by exact key: a trailing space, other letter case, a bare prefix, a default-group
  // member name or an unregistered module all miss.
  const std::vector<std::string> unknown = {
      "single-instance", "", "core:", "Core", "dialog ", "core:windows", "core:app:default",
      "plugin:dialog", "DIALOG"};
  for (const std::string& key : unknown) {
    EXPECT_EQ(tables().manifests.find(key), tables().manifests.end()) << '"' << key << '"';
  }
}

TEST(PermissionTables, NothingIsGranted) {
  const auto& grants = tables().grants;
  EXPECT_TRUE(grants.allowed_commands.empty());
  EXPECT_TRUE(grants.denied_commands.empty());
  // The shipped tables grant nothing, which is why check_command refuses every command in the
  // other test file.
  EXPECT_TRUE(grants.scopes_by_command.empty());
  EXPECT_TRUE(grants.global_scopes.empty());
}

TEST(PermissionTables, BuildingTwiceGivesIdenticalTables) {
  const PermissionTables first = build_permission_tables();
  const PermissionTables second = build_permission_tables();
  // Two builds equal each other and the cached copy, so building keeps no state that changes its
  // output.
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, tables());
}

// Guards the comparison the previous test relies on: each change below must
// make two otherwise identical tables differ.
TEST(PermissionTables, ComparisonSeesEveryKindOfChange) {
  using Mutation = std::function<void(PermissionTables&)>;
  // Each mutation changes one kind of field, and each changed copy is compared with the cached
  // tables. Note the description case: it turns an absent description into an empty one, so
  // present-but-empty must differ from absent.
  const std::vector<std::pair<std::string, Mutation>> mutations = {
      {"url pattern",
       [](PermissionTables& t) {
         (*t.manifests.at("opener").entries.at(kScopeEntry).allowed_scope)[3]["url"] = "https:*";
       }},
      {"member order",
       [](PermissionTables& t) {
         auto& members = t.manifests.at("dialog").default_group->members;
         // Swapping the first two members keeps the same contents in a different order, so this
         // checks that the comparison is order-sensitive.
         std::swap(members[0], members[1]);
       }},
      {"denied command",
       [](PermissionTables& t) {
         // Replaces deny-ask's {"message"} with {"ask"}, a change only to the command list.
         t.manifests.at("dialog").entries.at("deny-ask").denied_commands = {"ask"};
       }},
      {"description",
       [](PermissionTables& t) { t.manifests.at("updater").entries.at("allow-check").description = ""; }},
      {"missing manifest", [](PermissionTables& t) { t.manifests.erase("core:resources"); }},
      {"grant",
       [](PermissionTables& t) {
         t.grants.allowed_commands["dialog|message"].push_back({{"https://app.example"}});
       }},
  };
  for (const auto& [name, mutate] : mutations) {
    // A fresh build per mutation, so changes do not pile up across cases.
    PermissionTables changed = build_permission_tables();
    mutate(changed);
    EXPECT_NE(changed, tables()) << name;
  }
}

}  // namespace
