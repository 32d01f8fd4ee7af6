// Loaded before the C library, makes every flush to the disk take SLOW_DISK_MS milliseconds longer.

#include <chrono>
#include <cstdlib>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

int flush(long call, int descriptor) {
    static const char* const delay = std::getenv("SLOW_DISK_MS");
    std::this_thread::sleep_for(std::chrono::milliseconds(delay == nullptr ? 0 : std::atoi(delay)));
    return static_cast<int>(syscall(call, descriptor));
}

} // namespace

extern "C" int fdatasync(int descriptor) { return flush(SYS_fdatasync, descriptor); }
extern "C" int fsync(int descriptor) { return flush(SYS_fsync, descriptor); }
