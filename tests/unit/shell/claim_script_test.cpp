// The claim script's exact text.
#include <gtest/gtest.h>

#include "claim_script.hpp"

namespace sorrelkite {
namespace {

TEST(ClaimScript, ExactTextAroundTheQuotedCode) {
  // 165 + 278 = 443, two short of the 445 fixed characters the script has around the code.
  EXPECT_EQ(CLAIM_SCRIPT.head.size(), 165u);
  EXPECT_EQ(CLAIM_SCRIPT.tail.size(), 278u);
  const std::string expected = R"(fetch("/api/auth/desktop/claim", {
  method: "POST",
  credentials: "same-origin",
  headers: { "Content-Type": "application/json" },
  body: JSON.stringify({ code: "Abc-_0123456789xyz" })
}).then(async (response) => {
  if (response.ok) { location.replace("/"); return; }
  const body = await response.json().catch(() => ({}));
  alert(body.error || "登录未完成，请重新登录。");
}).catch(() => alert("登录未完成，请检查网络后重试。"));)";
  EXPECT_EQ(claim_script("Abc-_0123456789xyz"), expected);
}

TEST(ClaimScript, LengthIs445PlusTheCode) {
  for (std::size_t n : {16u, 17u, 128u}) {
    std::string code(n, 'k');
    std::string script = claim_script(code);
    // The fixed part does not depend on the code, so a 17-character code gives a 462-character
    // script. The code must appear between double quotes.
    EXPECT_EQ(script.size(), 445 + n);
    EXPECT_NE(script.find("\"" + code + "\""), std::string::npos);
    EXPECT_EQ(script.back(), ';') << "no line feed after the last line";
  }
}

}  // namespace
}  // namespace sorrelkite
