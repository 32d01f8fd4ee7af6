#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace norvane::bench {

/// A server run beside the benchmark, on the first processor; ended with the object.
class Child {
public:
    /// Waits until the port accepts; ends the benchmark with a message if it does not in 5 seconds.
    /// environment: NAME=VALUE. Standard output goes to the file named.
    Child(const std::vector<std::string>& command, unsigned short port,
          const std::string& output = "/dev/null",
          const std::vector<std::string>& environment = {});
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    /// User and system time of all its threads so far, in seconds.
    double cpuSeconds() const;
    /// Resident memory in bytes.
    double residentBytes() const;

    pid_t getId() const { return id; }

    const unsigned short port;

private:
    pid_t id;
};

/// Runs the calling process on this processor only.
void pinTo(int processor);

/// Lets this process and those it starts have as many descriptors as they may.
void raiseDescriptorLimit();

/// A TCP port that was free just now.
unsigned short findFreePort();

/// Ends the benchmark.
[[noreturn]] void fail(const std::string& reason);

} // namespace norvane::bench
