#pragma once

#include "base/bootclock.h"
#include "client/interruption.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>

namespace norvane {

/// A socket whose synchronous operations wait until a deadline or an interruption at most, and then
/// fail with boost::asio::error::timed_out. A stream for boost::asio::write() and read_until();
/// their own waiting has no limit.
class BoundedSocket {
public:
    using Socket = boost::asio::ip::tcp::socket;
    using Deadline = BootClock::time_point;

    /// The socket, and the interruption if there may be one, stay the caller's and must outlive
    /// this object.
    BoundedSocket(Socket& socket, Deadline deadline, Interruption* interruption = nullptr)
        : socket(socket), deadline(deadline), interruption(interruption) {}

    /// Opens the socket, which must be closed, and connects it; it is non-blocking from then on.
    void connect(const boost::asio::ip::tcp::endpoint& endpoint, boost::system::error_code& error);

    template <typename Buffers>
    std::size_t read_some(const Buffers& buffers, boost::system::error_code& error) {
        std::size_t size = 0;
        // What has arrived counts only in time: this program may have been stopped meanwhile.
        while (wait(Socket::wait_read, error)) {
            size = socket.read_some(buffers, error);
            if (error != boost::asio::error::would_block)
                break;
        }
        return size;
    }

    template <typename Buffers>
    std::size_t write_some(const Buffers& buffers, boost::system::error_code& error) {
        std::size_t size = 0;
        do {
            size = socket.write_some(buffers, error);
        } while (error == boost::asio::error::would_block && wait(Socket::wait_write, error));
        return size;
    }

private:
    /// Waits until the socket is ready; false, with the error set, if the deadline has passed.
    bool wait(Socket::wait_type wanted, boost::system::error_code& error);

    Socket& socket;
    const Deadline deadline;
    Interruption* const interruption;
};

} // namespace norvane
