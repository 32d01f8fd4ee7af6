#pragma once

#include "tls.h"

#include <memory>
#include <string>

namespace norvane::bench {

/// A blocking connection of a client of any kind, which ends in an orderly way unless that is
/// prevented.
class Plug {
public:
    /// clients: whose this is; null: it is not encrypted. Ends the process if it cannot connect.
    explicit Plug(unsigned short port, TlsClients* clients = nullptr);
    Plug(const Plug&) = delete;
    Plug& operator=(const Plug&) = delete;
    ~Plug();

    void send(const std::string& text) const;
    /// Without encryption, whatever the server expects.
    void sendRaw(const std::string& text) const;
    /// The next line; empty if the server has hung up.
    std::string line() const;
    std::string ask(const std::string& request) const;
    /// Lets the end be a reset.
    void reset();

private:
    const int descriptor;
    bool resets = false;
    std::unique_ptr<TlsEnd> tls;
};

} // namespace norvane::bench
