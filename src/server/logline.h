#pragma once

#include <ostream>

namespace norvane {

/// Writes the parts as one line to the log and flushes it. A failure to write loses this line only:
/// a disk that was full for a while must not silence the log for good.
template <typename... Parts>
void logLine(std::ostream& log, const Parts&... parts) {
    log.clear();
    (log << ... << parts) << std::endl;
}

} // namespace norvane
