#pragma once

#include <boost/core/noncopyable.hpp>
#include <cstddef>
#include <dirent.h>
#include <optional>

namespace norvane {

/// What the system says of this process. It opens at once what it reads, and so can say it where
/// descriptors have run out; what it cannot find out is nothing.
class ProcessFigures : boost::noncopyable {
public:
    struct Memory {
        std::optional<double> resident{}; ///< in bytes
        std::optional<double> virtualBytes{};
    };

    ProcessFigures();
    ~ProcessFigures();

    /// User's and system's.
    double getCpuSeconds() const;
    Memory readMemory() const;
    std::optional<double> getMostDescriptors() const;
    /// When it began, in seconds since 1970, UTC, by the clock of now.
    std::optional<double> getStart() const;
    /// Has an entry for each open descriptor; null if that is not to be had.
    DIR* getDescriptors() const { return descriptors; }

private:
    const std::optional<double> start; ///< in seconds since the machine's
    const int memory;                  ///< of a file; below 0 if it could not be opened
    DIR* const descriptors;
};

/// Counts the open descriptors of this process, some at a time: there may be 65,535. Several may
/// count at once.
class DescriptorCount : boost::noncopyable {
public:
    /// The process must outlive it.
    explicit DescriptorCount(const ProcessFigures& process) : process(process) {}
    /// Counts some more; true when all are counted.
    bool advance();
    std::optional<double> get() const;

private:
    const ProcessFigures& process;
    long position = 0; ///< where it goes on
    std::size_t count = 0;
};

} // namespace norvane
