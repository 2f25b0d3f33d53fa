// The pending sign-in code.
#include "pending_sign_in.hpp"

namespace sorrelkite {

PendingSignInCode PENDING_SIGN_IN_CODE;

PendingSignInCode::Guard lock_pending_sign_in_code() { return PENDING_SIGN_IN_CODE.lock(); }

}  // namespace sorrelkite
