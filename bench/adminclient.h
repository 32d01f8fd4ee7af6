#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

namespace norvane::bench {

/// The bytes of the answer to a GET of the path. Ends the benchmark if the status is not 200.
std::size_t fetch(unsigned short port, const std::string& path);

/// Fetches the path again and again on a thread of its own, so long after the last time, until it
/// is destroyed.
class Fetcher {
public:
    Fetcher(unsigned short port, std::string path, std::chrono::milliseconds pause);
    ~Fetcher();
    /// How often it has been fetched.
    int getCount() const { return count; }

private:
    std::atomic<bool> ends{false};
    std::atomic<int> count{0};
    std::thread thread; ///< last: it uses the above
};

} // namespace norvane::bench
