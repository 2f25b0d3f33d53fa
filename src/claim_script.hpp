// The script that claims a sign-in code inside the main window's page: it
// posts the code to the claim route and loads "/" on success, or shows the
// failure with the page's alert.
#pragma once

#include <string>
#include <string_view>

namespace sorrelkite {

struct ClaimScriptText {
  std::string_view head;  // up to the quoted code
  std::string_view tail;  // after it
};

inline constexpr ClaimScriptText CLAIM_SCRIPT{
    "fetch(\"/api/auth/desktop/claim\", {\n"
    "  method: \"POST\",\n"
    "  credentials: \"same-origin\",\n"
    "  headers: { \"Content-Type\": \"application/json\" },\n"
    "  body: JSON.stringify({ code: ",
    " })\n"
    "}).then(async (response) => {\n"
    "  if (response.ok) { location.replace(\"/\"); return; }\n"
    "  const body = await response.json().catch(() => ({}));\n"
    "  alert(body.error || \"登录未完成，请重新登录。\");\n"
    "}).catch(() => alert(\"登录未完成，请检查网络后重试。\"));",
};

// The finished script for `code`, which must be a sign-in code: it is
// placed between double quotation marks as it is.
std::string claim_script(std::string_view code);

}  // namespace sorrelkite
