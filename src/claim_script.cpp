// Building the claim script.
#include "claim_script.hpp"

namespace sorrelkite {

// The code is inserted without escaping; the extra 2 in the reservation is the two quotation
// marks.
std::string claim_script(std::string_view code) {
  std::string script;
  script.reserve(CLAIM_SCRIPT.head.size() + code.size() + 2 + CLAIM_SCRIPT.tail.size());
  script += CLAIM_SCRIPT.head;
  script += '"';
  script += code;
  script += '"';
  script += CLAIM_SCRIPT.tail;
  return script;
}

}  // namespace sorrelkite
