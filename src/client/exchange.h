#pragma once

#include "protocol/protocol.h"

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <cstddef>
#include <istream>
#include <string>
#include <vector>

namespace norvane {

// What all clients do to exchange lines with a server, whatever carries them: a stream is one for
// boost::asio::write() and read_until(), with limits of its own.

/// In bytes, far more than any reply: whatever else answers at that port does not fill the memory.
constexpr std::size_t longestReply = 65536;

/// The command and its arguments as they stand, as a line.
std::string composeLine(const std::string& command, const std::vector<std::string>& arguments);

/// The text of a positive reply with the blank that precedes it, or what waitServerReply() throws.
std::string judgeReply(std::istream& reply, bool strict);

template <typename Stream>
void writeLine(Stream&& stream, const std::string& line) {
    boost::asio::write(stream, boost::asio::buffer(line));
}

template <typename Stream>
std::string readReply(Stream&& stream, bool strict) {
    boost::asio::streambuf buffer(longestReply);
    boost::asio::read_until(stream, buffer, protocol::lineEnd);
    std::istream reply(&buffer);
    return judgeReply(reply, strict);
}

} // namespace norvane
