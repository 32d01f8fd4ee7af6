#include "admin/processfigures.h"

#include <ctime>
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
double readStart() {
    std::ifstream file("/proc/self/stat");
    std::string line;
    std::getline(file, line);
    // The name, in parentheses, may hold anything. It is the second value, the start the 22nd.
    const auto end = line.rfind(')');
    if (end == std::string::npos)
        return 0;
    std::istringstream values(line.substr(end + 1));
    std::string skipped;
    for (int value = 3; value < 22; ++value)
        values >> skipped;
    double ticks = 0;
    values >> ticks;
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

} // namespace

ProcessFigures readProcessFigures() {
    ProcessFigures figures;
    figures.cpuSeconds = secondsOf(CLOCK_PROCESS_CPUTIME_ID);
    std::ifstream file("/proc/self/statm");
    file >> figures.virtualBytes >> figures.residentBytes;
    const auto page = static_cast<double>(sysconf(_SC_PAGESIZE));
    figures.virtualBytes *= page;
    figures.residentBytes *= page;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0)
        figures.mostDescriptors = static_cast<double>(limit.rlim_cur);
    figures.startTime = readStart() + secondsOf(CLOCK_REALTIME) - secondsOf(CLOCK_BOOTTIME);
    return figures;
}

DescriptorCount::DescriptorCount() : directory(opendir("/proc/self/fd")) {}

DescriptorCount::~DescriptorCount() {
    if (directory != nullptr)
        closedir(directory);
}

bool DescriptorCount::advance() {
    for (int more = 0; more < descriptorsAtOnce; ++more) {
        const dirent* const entry = directory != nullptr ? readdir(directory) : nullptr;
        if (entry == nullptr)
            return true;
        if (entry->d_name[0] != '.')
            ++count;
    }
    return false;
}

} // namespace norvane
