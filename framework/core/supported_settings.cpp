/*
 * Gathers every setting of the configuration, its security section and the context's global
 * scripts that this framework cannot carry out, and fails once with all of them named instead of
 * stopping at the first. The checks are independent, so the message names them in the order the
 * checks run, and an empty list means success.
 */
#include "core/supported_settings.hpp"

#include <string>
#include <vector>

namespace trellis {

Status check_supported_settings(const AppContext& context) {
  const AppConfig& c = context.config;
  const SecuritySettings& s = c.security;
  std::vector<std::string> unsupported;
  if (!c.declared_windows.empty()) unsupported.emplace_back("declared windows (create them in the set-up callback)");
  if (c.tray_icon) unsupported.emplace_back("a tray icon");
  if (s.content_security_policy || s.dev_content_security_policy) unsupported.emplace_back("a content security policy");
  if (s.asset_protocol_enabled || !s.asset_protocol_scope.empty()) unsupported.emplace_back("the asset protocol");
  if (!s.capabilities.empty()) unsupported.emplace_back("capabilities");
  if (!s.extra_headers.empty()) unsupported.emplace_back("extra response headers");
  if (s.dangerous_options) unsupported.emplace_back("dangerous options");
  if (c.with_global_scripts || !context.global_scripts.empty()) {
    unsupported.emplace_back("global scripts of the extensions");
  }
  if (unsupported.empty()) return {};
  // With a tray icon and capabilities asked for, the message ends "...: a tray icon,
  // capabilities"; the separator goes only between names.
  std::string message = "the configuration asks for what this framework does not support: ";
  for (std::size_t i = 0; i < unsupported.size(); ++i) {
    if (i) message += ", ";
    message += unsupported[i];
  }
  return fail(message);
}

}  // namespace trellis
