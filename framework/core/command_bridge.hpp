// The page-to-native command bridge's decision, shared by every backend: a
// message a page posted is read, its command is checked against the grants
// for the page's origin, and the answer is either a value for the page's
// promise or the error text the promise is rejected with.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "trellis/permissions.hpp"
#include "trellis/result.hpp"

namespace trellis::bridge {

// The script-message channel pages post to.
inline constexpr std::string_view kChannel = "trellis";

// Bounds on what a page can make the native side parse; anything beyond
// them is refused before it is turned into a value.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxNesting = 64;

// One call as a page sends it: {"cmd": "<command>", "args": {...}}; "args"
// may be left out.
struct Call {
  std::string command;
  nlohmann::json args;
};

// Reads the JSON text of a posted message. Every way it can be malformed
// (not JSON, too large, too deep, not an object, no command name, arguments
// that are not an object) is an error naming what was wrong.
Result<Call> read_message(std::string_view raw);

// Answers one posted message from a page whose top-level document is at
// `page_url`. The page's origin decides the grant; a command no grant
// covers is refused with "Command <name> not allowed by ACL".
Result<nlohmann::json> answer_message(const PermissionTables& tables, std::string_view raw,
                                      std::string_view page_url);

}  // namespace trellis::bridge
