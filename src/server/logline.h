#pragma once

#include <charconv>
#include <ostream>
#include <string>
#include <string_view>

namespace norvane {

inline void appendTo(std::string& line, std::string_view text) { line += text; }

inline void appendTo(std::string& line, std::size_t number) {
    char digits[20]; // of 2^64 - 1
    line.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

/// Writes the parts, texts and numbers, as one line to the log and flushes it. A failure to write
/// loses this line only: a disk that was full for a while must not silence the log for good. False
/// if it was lost.
template <typename... Parts>
bool logLine(std::ostream& log, const Parts&... parts) {
    std::string line;
    line.reserve(64); // as long as they get
    (appendTo(line, parts), ...);
    line += '\n';
    log.clear();
    return !log.write(line.data(), static_cast<std::streamsize>(line.size())).flush().fail();
}

} // namespace norvane
