// The bridge's grant check. It fails closed: no entry, no matching origin or
// any matching denial all refuse the call with the same answer, so a page
// learns nothing about which of them applied.
#include <algorithm>
#include <string>

#include "trellis/permissions.hpp"

namespace trellis {
namespace {

// Every opaque origin serialises to "null", so a grant naming it would reach
// unrelated sandboxed and data: pages alike; such pages are never covered.
constexpr std::string_view kOpaqueOrigin = "null";

bool reaches(const KeyedBy<std::vector<CommandGrant>>& table, std::string_view command,
             std::string_view origin) {
  const auto found = table.find(command);
  if (found == table.end()) return false;
  return std::any_of(found->second.begin(), found->second.end(), [&](const CommandGrant& grant) {
    return std::find(grant.origins.begin(), grant.origins.end(), origin) != grant.origins.end();
  });
}

}  // namespace

Status check_command(const PermissionTables& tables, std::string_view command,
                     std::string_view origin) {
  const CommandGrants& grants = tables.grants;
  const bool allowed = !origin.empty() && origin != kOpaqueOrigin &&
                       reaches(grants.allowed_commands, command, origin) &&
                       !reaches(grants.denied_commands, command, origin);
  if (allowed) return {};
  std::string message = "Command ";
  message.append(command);
  message.append(" not allowed by ACL");
  return fail(std::move(message));
}

}  // namespace trellis
