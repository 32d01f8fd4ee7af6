#include "client/interruption.h"

#include <algorithm>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace norvane {

namespace {

/// For the server to hear that nothing follows, and for its reply, if there is one.
constexpr std::chrono::milliseconds lastWords(500);

} // namespace

Interruption::Interruption() : descriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (descriptor < 0)
        throw boost::system::system_error(errno, boost::system::system_category(), "eventfd");
}

Interruption::~Interruption() { ::close(descriptor); }

void Interruption::raise() {
    raised = true;
    const std::uint64_t once = 1;
    // Fails where it can be read from as it is.
    (void)!::write(descriptor, &once, sizeof once);
}

BootClock::duration Interruption::pollFor(int socket, bool forReply, int& beside) {
    beside = -1;
    const auto now = BootClock::now();
    if (!isDue()) {
        beside = descriptor;
        return end - now;
    }
    if (!forReply)
        return BootClock::duration::zero();
    if (lastMoment == BootClock::time_point::max()) {
        ::shutdown(socket, SHUT_WR); // fails where the connection has ended
        lastMoment = now + lastWords;
    }
    return lastMoment - now;
}

void Interruption::sleepUntil(BootClock::time_point time) const {
    pollfd ready{descriptor, POLLIN, 0};
    while (!isDue() && BootClock::now() < time) {
        const auto left = std::min(time, end) - BootClock::now();
        const auto slice = std::chrono::ceil<std::chrono::milliseconds>(
            std::clamp<BootClock::duration>(left, left.zero(), BootClock::look));
        ::poll(&ready, 1, static_cast<int>(slice.count()));
    }
}

} // namespace norvane
