#include "platform/process_limits.h"

namespace launcher::platform {

// Windows sets no per-process limit on sockets or file handles that a program could raise: they
// are kernel handles, bounded only by memory (about sixteen million per process). The figure
// answered here is a chosen cap instead, far above what the local tools need, that keeps the
// memory a flood of connections can take, in the service and in the kernel, bounded.
std::size_t raiseOpenDescriptorLimit() {
    return 8192;
}

// The process heap of Windows already serves all threads from one low-fragmentation heap, and
// large blocks go back to the system when freed; there is nothing to limit.
void limitAllocatorPools(unsigned /*pools*/) {}

void releaseFreeMemory() {}

}  // namespace launcher::platform
