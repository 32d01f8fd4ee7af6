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
    pollfd ready{socket.native_handle(),
                 static_cast<short>(wanted == Socket::wait_read ? POLLIN : POLLOUT), 0};
    for (;;) {
        const auto left = deadline - BootClock::now();
        const auto slice = std::min<BootClock::duration>(left, BootClock::look);
        const int found = left > left.zero() ? ::poll(&ready, 1, milliseconds(slice)) : 0;
        if (found == 0 && left > slice)
            continue;
        if (found < 0 && errno == EINTR)
            continue;
        error = found > 0   ? error_code()
                : found < 0 ? systemError(errno)
                            : error_code(boost::asio::error::timed_out);
        return found > 0;
    }
}

} // namespace norvane
