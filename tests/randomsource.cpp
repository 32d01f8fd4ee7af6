#include "randomsource.h"

#include <cerrno>
#include <cstring>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace norvane {
thread_local std::optional<std::deque<std::uint32_t>> randomNumbers;
}

/// In the place of the C library's.
ssize_t getrandom(void* buffer, std::size_t size, unsigned flags) {
    auto& numbers = norvane::randomNumbers;
    if (!numbers)
        return syscall(SYS_getrandom, buffer, size, flags);
    if (numbers->empty())
        return errno = EAGAIN, -1;
    std::memcpy(buffer, &numbers->front(), size);
    numbers->pop_front();
    return static_cast<ssize_t>(size);
}
