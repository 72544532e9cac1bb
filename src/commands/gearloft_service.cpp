/*
 * Supplies an entry point that returns at once, without any effect.
 */
#include "commands/gearloft_service.h"

namespace launcher {

void gearloftService() {}

}  // namespace launcher
