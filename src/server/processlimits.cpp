#include "server/processlimits.h"

#include <malloc.h>
#include <sys/resource.h>

namespace norvane {

void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

void returnLargeBlocks() {
    constexpr int largeBlock = 128 * 1024; // the allocator's own first limit, which no longer moves
    mallopt(M_MMAP_THRESHOLD, largeBlock);
}

} // namespace norvane
