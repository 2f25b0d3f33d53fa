// The one sign-in code waiting to be claimed in the main window's page.
#pragma once

#include <optional>
#include <string>

#include "poisonable_mutex.hpp"

namespace sorrelkite {

using PendingSignInCode = PoisonableMutex<std::optional<std::string>>;

// Process-wide: written only by handle_deep_link (replace), emptied only
// by claim_pending_sign_in (take); held for nothing else.
extern PendingSignInCode PENDING_SIGN_IN_CODE;

PendingSignInCode::Guard lock_pending_sign_in_code();

}  // namespace sorrelkite
