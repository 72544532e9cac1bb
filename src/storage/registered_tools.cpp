/*
 * Supplies the start-up load as a call that does nothing.
 */
#include "storage/registered_tools.h"

namespace launcher {

void readToolRegisteredInfoToJSON() {}

}  // namespace launcher
