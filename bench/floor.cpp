// The floor that no server on one thread gets below on this kernel: it answers a fixed line to each
// line, without parsing, pool or log.
//
//     floor PORT

#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr char reply[] = "+OK PONG\n";

void watch(int poller, int descriptor) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = descriptor;
    epoll_ctl(poller, EPOLL_CTL_ADD, descriptor, &event);
}

int listenOn(unsigned short port) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 128) != 0)
        std::exit(EXIT_FAILURE);
    return listener;
}

void answer(int connection) {
    char request[640];
    const auto size = recv(connection, request, sizeof request, 0);
    if (size > 0 && std::memchr(request, '\n', static_cast<std::size_t>(size)) == nullptr)
        return;
    if (size <= 0 || send(connection, reply, sizeof reply - 1, MSG_NOSIGNAL) < 0)
        close(connection);
}

} // namespace

int main(int, char* argv[]) {
    const int listener = listenOn(static_cast<unsigned short>(std::atoi(argv[1])));
    const int poller = epoll_create1(0);
    watch(poller, listener);
    for (;;) {
        epoll_event events[128];
        const int found = epoll_wait(poller, events, 128, -1);
        for (int at = 0; at < found; ++at) {
            if (events[at].data.fd != listener)
                answer(events[at].data.fd);
            else if (const int accepted = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
                     accepted >= 0)
                watch(poller, accepted);
        }
    }
}
