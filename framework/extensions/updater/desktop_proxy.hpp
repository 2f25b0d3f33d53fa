// The desktop's proxy configuration for the updater's requests, as the web
// view follows it: GIO's default proxy resolver.
#pragma once

#include <optional>
#include <string>

namespace trellis {

// The proxy URL the desktop chooses for `url` ("http://proxy:3128",
// "socks5://..."), or no value when it says to connect directly or cannot
// tell, so that libcurl's own *_proxy environment variables still apply.
// Blocks while the resolver looks (a PAC script may be fetched).
std::optional<std::string> desktop_proxy_for(const std::string& url);

}  // namespace trellis
