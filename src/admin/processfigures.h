#pragma once

#include <boost/core/noncopyable.hpp>
#include <cstddef>
#include <dirent.h>

namespace norvane {

/// What the system says of this process.
struct ProcessFigures {
    double cpuSeconds = 0; ///< user's and system's
    double residentBytes = 0;
    double virtualBytes = 0;
    double mostDescriptors = 0;
    double startTime = 0; ///< in seconds since 1970, UTC
};

/// What cannot be found out is 0.
ProcessFigures readProcessFigures();

/// Counts the open descriptors of this process, some at a time: there may be 65,535.
class DescriptorCount : boost::noncopyable {
public:
    DescriptorCount();
    ~DescriptorCount();
    /// Counts some more; true when all are counted.
    bool advance();
    std::size_t get() const { return count; }

private:
    DIR* directory;
    std::size_t count = 0;
};

} // namespace norvane
