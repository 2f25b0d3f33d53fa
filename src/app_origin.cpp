// The web application origin and its helpers.
#include "app_origin.hpp"

#include <cstdio>

#include "trellis/extensions.hpp"

namespace sorrelkite {

// The origin is parsed again on every call. `path` is resolved against it as a relative reference,
// so "/x" replaces the origin's path.
trellis::Url app_url(std::string_view path) {
  auto base = trellis::Url::parse(APP_ORIGIN);
  if (!base) trellis::fatal("valid app URL", base.error().message);
  auto url = trellis::Url::parse(path, &*base);
  if (!url) trellis::fatal("valid app URL", url.error().message);
  return std::move(*url);
}

// Opaque origins never count as the application origin, not even when both sides are opaque.
bool is_app_origin(const trellis::Url& url) {
  auto mine = url.origin();
  auto app = app_url("/").origin();
  return !mine.opaque && !app.opaque && mine.same_origin(app);
}

void open_externally(const trellis::AppHandle& app, const std::string& url) {
  (void)trellis::open_url(app, url, std::nullopt);
}

// The scheme must equal one of the three strings exactly; anything else is dropped silently.
void open_web_or_mail_externally(const trellis::AppHandle& app, const trellis::Url& url) {
  const std::string& scheme = url.scheme();
  if (scheme == "http" || scheme == "https" || scheme == "mailto") open_externally(app, url.href());
}

std::string js_string_literal(std::string_view text) {
  std::string out = "\"";
  // Bytes are read unsigned, so bytes of 0x80 and above, such as UTF-8 sequences, fall to the
  // default branch and are copied unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// The origin check runs inside the page, so only pages of the application origin get the replaced
// window.print.
std::string print_bridge_script() {
  std::string print_url = app_url(PRINT_ROUTE).href();
  return "(() => { if (location.origin !== " + js_string_literal(APP_ORIGIN) +
         ") return; window.print = () => { location.href = " + js_string_literal(print_url) + "; }; })();";
}

}  // namespace sorrelkite
