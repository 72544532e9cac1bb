#include "platform/process_limits.h"

#include <sys/resource.h>

#include <algorithm>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace launcher::platform {

namespace {

// Linux refuses a soft limit above fs.nr_open (1 048 576 by default), also when the hard limit
// is "unlimited"; this is the value to ask for then.
constexpr rlim_t kHighestUsualLimit = rlim_t{1} << 20;

// Blocks at least this large come straight from the system and go back to it when freed. Left
// to itself, glibc raises the threshold to the size of every large block it frees, after which
// request bodies and state histories of a few megabytes stay in the pools for good.
constexpr int kLargeBlockBytes = 1 << 20;

}  // namespace

std::size_t raiseOpenDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 1024;  // the usual default; nothing better is known
    }
    if (limit.rlim_cur != RLIM_INFINITY &&
        (limit.rlim_max == RLIM_INFINITY || limit.rlim_cur < limit.rlim_max)) {
        for (const rlim_t wanted : {limit.rlim_max, std::max(kHighestUsualLimit, limit.rlim_cur)}) {
            rlimit raised = limit;
            raised.rlim_cur = wanted;
            if (wanted != RLIM_INFINITY && ::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
                limit = raised;
                break;
            }
        }
    }
    if (limit.rlim_cur == RLIM_INFINITY) {
        return static_cast<std::size_t>(kHighestUsualLimit);
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

void limitAllocatorPools(unsigned pools) {
#if defined(__GLIBC__)
    // glibc gives each thread a pool of its own up to eight per processor; every pool keeps the
    // largest amount its thread ever held.
    ::mallopt(M_ARENA_MAX, static_cast<int>(std::max(pools, 1u)));
    ::mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
#else
    (void)pools;
    (void)kLargeBlockBytes;
#endif
}

void releaseFreeMemory() {
    ::malloc_trim(0);
}

}  // namespace launcher::platform
