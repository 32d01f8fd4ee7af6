#include "plug.h"

#include "child.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace norvane::bench {

Plug::Plug(unsigned short port, TlsClients* clients) : descriptor(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        fail(std::string("cannot connect: ") + std::strerror(errno));
    if (clients != nullptr)
        tls = std::make_unique<TlsEnd>(*clients, descriptor);
}

Plug::~Plug() {
    if (tls && !resets) {
        tls->sendEnd();
        // What has not been read, such as a ticket, would make a reset of the end.
        shutdown(descriptor, SHUT_WR);
        for (char rest[512]; recv(descriptor, rest, sizeof rest, 0) > 0;)
            ;
    }
    close(descriptor);
}

void Plug::send(const std::string& text) const {
    if (!tls)
        sendRaw(text);
    else
        (void)tls->send(text); // as below
}

void Plug::sendRaw(const std::string& text) const {
    for (std::size_t sent = 0; sent < text.size();) {
        const auto size = ::send(descriptor, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (size < 0)
            return; // the server has hung up: the read that follows tells
        sent += static_cast<std::size_t>(size);
    }
}

std::string Plug::line() const {
    std::string text;
    char next = 0;
    while ((tls ? tls->receive(&next, 1) : recv(descriptor, &next, 1, 0)) == 1 && next != '\n')
        text += next;
    return text;
}

std::string Plug::ask(const std::string& request) const {
    send(request + "\n");
    return line();
}

void Plug::reset() {
    resets = true;
    const linger now{1, 0};
    setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &now, sizeof now);
}

} // namespace norvane::bench
