// The usage-data consent record PrivacyPolicy.json.
#pragma once

namespace launcher {

// Makes sure the consent record exists. Runs synchronously in main.
void privacyPolicyOperation();

}  // namespace launcher
