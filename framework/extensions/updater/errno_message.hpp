// The one form of a failed system call's message: "what: path: reason",
// built from the errno value saved right after the call that set it.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace trellis {

inline std::string errno_message(std::string_view what, std::string_view path, int saved_errno) {
  std::string out(what);
  out += ": ";
  out += path;
  out += ": ";
  out += std::generic_category().message(saved_errno);
  return out;
}

}  // namespace trellis
