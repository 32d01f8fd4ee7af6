#include "server/descriptors.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace norvane {

bool lacksDescriptors() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    // It gets the least that is free.
    const int next = open("/", O_PATH | O_CLOEXEC);
    if (next < 0)
        return true;
    close(next);
    const rlim_t reserve = std::min<rlim_t>(256, limit.rlim_cur / 4);
    return static_cast<rlim_t>(next) >= limit.rlim_cur - reserve;
}

} // namespace norvane
