#include "client/boundedsocket.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace norvane {

using boost::system::error_code;

namespace {

error_code systemError(int number) { return {number, boost::system::system_category()}; }

int milliseconds(BootClock::duration time) {
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(time).count());
}

} // namespace

void BoundedSocket::connect(const boost::asio::ip::tcp::endpoint& endpoint, error_code& error) {
    error = boost::asio::error::timed_out;
    if (BootClock::now() >= deadline)
        return;
    // Close-on-exec: a program that this one starts meanwhile does not keep the connection open.
    const auto protocol = endpoint.protocol();
    const int descriptor =
        ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
    if (descriptor < 0) {
        error = systemError(errno);
        return;
    }
    socket.assign(protocol, descriptor, error);
    if (!error)
        socket.non_blocking(true, error);
    if (error)
        return;
    // The library's own connect would wait for the result.
    if (::connect(socket.native_handle(), endpoint.data(),
                  static_cast<socklen_t>(endpoint.size())) == 0)
        return;
    error = systemError(errno);
    if (error == boost::asio::error::in_progress && wait(Socket::wait_write, error)) {
        int result = 0;
        socklen_t size = sizeof result;
        ::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &result, &size);
        error = systemError(result);
    }
}

bool BoundedSocket::wait(Socket::wait_type wanted, error_code& error) {
    const bool reads = wanted == Socket::wait_read;
    pollfd ready[] = {{socket.native_handle(), static_cast<short>(reads ? POLLIN : POLLOUT), 0},
                      {-1, POLLIN, 0}};
    for (;;) {
        auto slice = std::min<BootClock::duration>(deadline - BootClock::now(), BootClock::look);
        if (interruption != nullptr)
            slice = std::min(slice, interruption->pollFor(ready[0].fd, reads, ready[1].fd));
        error = boost::asio::error::timed_out;
        if (slice <= slice.zero())
            return false;
        const int found = ::poll(ready, 2, milliseconds(slice));
        error = found < 0 ? systemError(errno) : error_code();
        // This program may have been stopped meanwhile: what came then is of no use any more.
        if (found > 0 && ready[0].revents != 0 && BootClock::now() < deadline)
            return true;
        if (found < 0 && errno != EINTR)
            return false;
    }
}

} // namespace norvane
