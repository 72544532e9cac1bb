// The installation identifier VTN_GEARLOFT_UUID.
#pragma once

namespace launcher {

// Checks, creates, replaces or removes the identifier as the command line asks.
void uuidOperation();

}  // namespace launcher
