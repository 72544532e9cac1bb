// Limits the operating system and the C allocator put on this process: how many descriptors it
// may hold open, and how many memory pools the allocator keeps for its threads.
// Never blocks; thread-safe; the two limits are set once at start.
#pragma once

#include <cstddef>

namespace launcher::platform {

// Raises the limit on open descriptors (files and sockets together) to the highest this
// process may set, and answers the limit then in force. Call at start, before connections are
// accepted. Thread-safe.
std::size_t raiseOpenDescriptorLimit();

// Keeps the C allocator to at most `pools` memory pools shared by all threads, and has large
// blocks go back to the system when freed instead of staying in a pool. Call at start, before
// the worker threads exist. Thread-safe.
void limitAllocatorPools(unsigned pools);
// Hands the free memory inside the allocator's pools back to the system. Decoding a large
// history builds a tree of many small blocks, about twenty times the file's size; freed, they
// would otherwise stay resident for good. Thread-safe; costs a walk of the pools.
void releaseFreeMemory();

}  // namespace launcher::platform
