#include "flushes.h"

#include <atomic>
#include <cerrno>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<int> mode{norvane::Flushes::pass};
std::atomic<int> begun{0};

int flush(long call, int descriptor) {
    ++begun;
    while (mode == norvane::Flushes::wait)
        usleep(1000);
    if (mode == norvane::Flushes::fail)
        return errno = EIO, -1;
    return static_cast<int>(syscall(call, descriptor));
}

} // namespace

// In the place of the C library's.
int fsync(int descriptor) { return flush(SYS_fsync, descriptor); }
int fdatasync(int descriptor) { return flush(SYS_fdatasync, descriptor); }

namespace norvane {

void Flushes::set(Mode next) {
    begun = 0;
    mode = next;
}

int Flushes::count() const { return begun; }

} // namespace norvane
