#include "connection.h"

#include "child.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace norvane::bench {

namespace {

sockaddr_in local(std::uint32_t host, unsigned short port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + host);
    address.sin_port = htons(port);
    return address;
}

} // namespace

Connection::Connection(unsigned short port) : descriptor(socket(AF_INET, SOCK_STREAM, 0)) {
    static std::uint32_t host = 0;
    host = host % 200 + 1;
    const auto source = local(host, 0);
    const auto target = local(1, port);
    const int on = 1;
    setsockopt(descriptor, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    if (bind(descriptor, reinterpret_cast<const sockaddr*>(&source), sizeof source) == 0 &&
        connect(descriptor, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0)
        return;
    if (errno != ECONNREFUSED)
        fail(std::string("cannot connect: ") + std::strerror(errno));
    close(std::exchange(descriptor, -1));
}

Connection::Connection(unsigned short port, TlsClients* clients) : Connection(port) {
    if (clients == nullptr || !isOpen())
        return;
    fcntl(descriptor, F_SETFL, O_NONBLOCK);
    tls = std::make_unique<TlsEnd>(*clients, descriptor);
}

Connection::Connection(Connection&& other) noexcept
    : descriptor(std::exchange(other.descriptor, -1)), tls(std::move(other.tls)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    std::swap(descriptor, other.descriptor);
    std::swap(tls, other.tls);
    return *this;
}

Connection::~Connection() {
    if (tls)
        tls->sendEnd();
    if (descriptor >= 0)
        close(descriptor);
}

void Connection::finishHandshake() const {
    pollfd ready{descriptor, POLLIN, 0};
    while (tls && !tls->isOpen() && tls->proceed() && !tls->isOpen())
        poll(&ready, 1, -1);
}

void Connection::send(const std::string& text) const {
    if (tls) {
        if (!tls->send(text))
            fail("cannot send: the server has hung up");
        return;
    }
    if (::send(descriptor, text.data(), text.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(text.size()))
        fail(std::string("cannot send: ") + std::strerror(errno));
}

bool Connection::receive(std::string& line) const {
    char arrived[512];
    const auto size = receiveSome(arrived, sizeof arrived);
    if (size == 0 || (size < 0 && errno != EAGAIN))
        fail("a server has closed a connection");
    line.append(arrived, static_cast<std::size_t>(size < 0 ? 0 : size));
    return !line.empty() && line.back() == '\n';
}

ssize_t Connection::receiveSome(char* bytes, std::size_t size) const {
    return tls ? tls->receive(bytes, size) : recv(descriptor, bytes, size, MSG_DONTWAIT);
}

std::string Connection::ask(const std::string& request) const {
    std::string reply;
    send(request);
    pollfd ready{descriptor, POLLIN, 0};
    do
        poll(&ready, 1, -1);
    while (!receive(reply));
    return reply;
}

unsigned short findFreePort() {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    auto address = local(1, 0);
    socklen_t size = sizeof address;
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        fail("no free port");
    close(probe);
    return ntohs(address.sin_port);
}

} // namespace norvane::bench
