/*
 * Defines an operation with an empty body; calling it changes nothing.
 */
#include "identity/privacy_policy_statistics.h"

namespace launcher {

void privacyPolicyOperation() {}

}  // namespace launcher
