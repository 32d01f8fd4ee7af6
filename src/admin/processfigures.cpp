#include "admin/processfigures.h"

#include <array>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace norvane {

namespace {

/// A tenth of a millisecond's work.
constexpr int descriptorsAtOnce = 500;

double secondsOf(clockid_t clock) {
    timespec time{};
    clock_gettime(clock, &time);
    return static_cast<double>(time.tv_sec) + 1e-9 * static_cast<double>(time.tv_nsec);
}

/// When the process began, in seconds since the machine's start.
std::optional<double> readStart() {
    std::ifstream file("/proc/self/stat");
    std::string line;
    std::getline(file, line);
    // The name, in parentheses, may hold anything. It is the second value, the start the 22nd.
    const auto end = line.rfind(')');
    if (end == std::string::npos)
        return {};
    std::istringstream values(line.substr(end + 1));
    std::string skipped;
    for (int value = 3; value < 22; ++value)
        values >> skipped;
    double ticks = 0;
    if (!(values >> ticks))
        return {};
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

} // namespace

ProcessFigures::ProcessFigures()
    : start(readStart()), memory(open("/proc/self/statm", O_RDONLY | O_CLOEXEC)),
      descriptors(opendir("/proc/self/fd")) {}

ProcessFigures::~ProcessFigures() {
    if (memory >= 0)
        close(memory);
    if (descriptors != nullptr)
        closedir(descriptors);
}

double ProcessFigures::getCpuSeconds() const { return secondsOf(CLOCK_PROCESS_CPUTIME_ID); }

ProcessFigures::Memory ProcessFigures::readMemory() const {
    std::array<char, 100> line{};
    if (pread(memory, line.data(), line.size() - 1, 0) <= 0)
        return {};
    std::istringstream values(line.data());
    double all = 0;
    double resident = 0;
    if (!(values >> all >> resident))
        return {};
    const auto page = static_cast<double>(sysconf(_SC_PAGESIZE));
    return {resident * page, all * page};
}

std::optional<double> ProcessFigures::getMostDescriptors() const {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return {};
    return static_cast<double>(limit.rlim_cur);
}

std::optional<double> ProcessFigures::getStart() const {
    if (!start)
        return {};
    return *start + secondsOf(CLOCK_REALTIME) - secondsOf(CLOCK_BOOTTIME);
}

bool DescriptorCount::advance() {
    DIR* const directory = process.getDescriptors();
    if (directory == nullptr)
        return true;
    // Another count may have read in it meanwhile.
    seekdir(directory, position);
    for (int more = 0; more < descriptorsAtOnce; ++more) {
        const dirent* const entry = readdir(directory);
        if (entry == nullptr)
            return true;
        if (entry->d_name[0] != '.')
            ++count;
    }
    position = telldir(directory);
    return false;
}

std::optional<double> DescriptorCount::get() const {
    if (process.getDescriptors() == nullptr)
        return {};
    return static_cast<double>(count);
}

} // namespace norvane
