#include "identity/set_uuid.h"

namespace launcher {

void uuidOperation() {}

}  // namespace launcher
