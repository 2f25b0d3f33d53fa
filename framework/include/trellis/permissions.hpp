// Permission tables of the page-to-native command bridge: the vocabulary of
// named permissions each module and extension declares, and the grants that
// capabilities derive from it. The bridge asks check_command before it runs
// anything a page sends; whatever no grant covers is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "trellis/result.hpp"

namespace trellis {

// Scopes are arbitrary JSON-like data that the command they belong to reads.
// nlohmann::json keeps object keys in std::map order, which compares bytes.
using ScopeValue = nlohmann::json;

// std::less<> lets lookups take a string_view without building a string;
// std::string's ordering is byte-wise (char_traits compares as unsigned char).
template <class T>
using KeyedBy = std::map<std::string, T, std::less<>>;

struct PermissionEntry {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<ScopeValue>> allowed_scope;
  std::optional<std::vector<ScopeValue>> denied_scope;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint32_t> format_version;

  bool operator==(const PermissionEntry&) const = default;
};

struct PermissionGroup {
  std::string identifier;
  std::string description;
  // Order is kept as declared; a member of another manifest is written
  // "<manifest key>:<identifier>".
  std::vector<std::string> members;

  bool operator==(const PermissionGroup&) const = default;
};

struct PermissionManifest {
  std::optional<PermissionGroup> default_group;
  KeyedBy<PermissionEntry> entries;
  KeyedBy<PermissionGroup> groups;
  std::optional<nlohmann::json> global_scope_schema;

  bool operator==(const PermissionManifest&) const = default;
};

using ManifestTable = KeyedBy<PermissionManifest>;

// One grant or denial of a command, limited to the pages of the listed
// origins. Origins are serialised origins ("https://host:port") compared
// exactly; a grant without origins reaches no page.
struct CommandGrant {
  std::vector<std::string> origins;

  bool operator==(const CommandGrant&) const = default;
};

struct ScopeSet {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;

  bool operator==(const ScopeSet&) const = default;
};

struct CommandGrants {
  // Keyed by the command as a page names it through the bridge.
  KeyedBy<std::vector<CommandGrant>> allowed_commands;
  KeyedBy<std::vector<CommandGrant>> denied_commands;
  KeyedBy<ScopeSet> scopes_by_command;
  // Keyed by manifest key: scopes every command of that manifest sees.
  KeyedBy<ScopeSet> global_scopes;

  bool operator==(const CommandGrants&) const = default;
};

struct PermissionTables {
  ManifestTable manifests;
  CommandGrants grants;

  bool operator==(const PermissionTables&) const = default;
};

// Decides whether a page of `origin` (its serialised origin) may run
// `command`, named as the page sent it. A matching denial outweighs any
// grant. The error text is what the bridge answers the page with.
Status check_command(const PermissionTables& tables, std::string_view command,
                     std::string_view origin);

}  // namespace trellis
