#pragma once

#include "base/bootclock.h"
#include "base/protocol.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <cstddef>
#include <functional>
#include <istream>
#include <string>
#include <vector>

namespace norvane {

// What all clients do to exchange lines with a server, whatever carries them: a stream is one for
// boost::asio::write() and read_until(), with limits of its own.

/// In bytes, far more than any reply: whatever else answers at that port does not fill the memory.
constexpr std::size_t longestReply = 65536;

/// Connects to one address until a point in time at most, and drops a connection of before.
using Connect = std::function<void(const boost::asio::ip::tcp::endpoint&, BootClock::time_point,
                                   boost::system::error_code&)>;

/// Tries the host's addresses in the resolver's order, from the one with that number on and round,
/// until one is connected to; its number is left there. Each has its share of the time until the
/// deadline. Throws ServerNotReached.
void connectInTurn(boost::asio::io_service& ioService, const std::string& host, unsigned short port,
                   BootClock::time_point deadline, std::size_t& address, const Connect& connect);

/// The command and its arguments as they stand, as a line.
std::string composeLine(const std::string& command, const std::vector<std::string>& arguments);

/// The text of a positive reply with the blank that precedes it, or what waitServerReply() throws.
std::string judgeReply(std::istream& reply, bool strict);

template <typename Stream>
void writeCommand(Stream&& stream, const std::string& command,
                  const std::vector<std::string>& arguments) {
    const std::string line = composeLine(command, arguments);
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
