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

// What a backend's own page script posts when a page calls the bridge: the
// serialised origin of the document that called, a line feed, and the
// message text, which the script has already measured. An origin is never
// longer than this.
inline constexpr std::size_t kMaxOriginBytes = 4096;
inline constexpr std::size_t kMaxPostedBytes = kMaxOriginBytes + 1 + kMaxMessageBytes;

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

// Answers a message as posted by a backend's page script (see above); the
// origin it names decides the grant.
Result<nlohmann::json> answer_posted(const PermissionTables& tables, std::string_view posted);

// The refusal of a message over kMaxMessageBytes, for page scripts that
// refuse it before it is posted.
std::string too_large_refusal();

}  // namespace trellis::bridge
