// The payload of the deep-link event: a JSON array of absolute URLs.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "trellis/url.hpp"

namespace sorrelkite {

// The URLs of a payload, in array order; none when the text is not exactly
// one JSON array of strings (whitespace around tokens allowed) or when any
// string is not an absolute URL.
std::optional<std::vector<trellis::Url>> read_deep_link_payload(std::string_view payload);

}  // namespace sorrelkite
