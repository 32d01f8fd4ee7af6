#pragma once

#include "tls.h"

#include <memory>
#include <string>

namespace norvane::bench {

/// A TCP connection to a server on this machine, encrypted or not; closes its descriptor.
class Connection {
public:
    Connection() = default;
    /// Connects, unless the server refuses. The source address is one of many, so that ports do not
    /// run out.
    explicit Connection(unsigned short port);
    /// tls: whose client this is; none where that is null. The handshake goes on in receive().
    Connection(unsigned short port, TlsClients* tls);
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    int getDescriptor() const { return descriptor; }
    bool isOpen() const { return descriptor >= 0; }
    /// Waits for the end of the handshake.
    void finishHandshake() const;
    /// Sends all of it, or ends the benchmark.
    void send(const std::string& text) const;
    /// Adds what has arrived to line, without waiting; true once that ends in a line feed. Ends the
    /// benchmark if the server has closed.
    bool receive(std::string& line) const;
    /// One request, waiting for its reply line.
    std::string ask(const std::string& request) const;

private:
    ssize_t receiveSome(char* bytes, std::size_t size) const;

    int descriptor = -1;
    std::unique_ptr<TlsEnd> tls;
};

} // namespace norvane::bench
