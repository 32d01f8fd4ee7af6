#pragma once

#include "certificates.h"
#include "testserver.h"

#include <filesystem>
#include <openssl/ssl.h>

namespace norvane {

/// A real server of one token, with a line and a TLS port. Its certificate is in files of its own.
struct TlsServer {
    /// clientCa: the file of the authority of the clients that it wants; empty: it wants all.
    /// version: the newest of TLS that it speaks.
    explicit TlsServer(const Certificate& own, const std::string& clientCa = "",
                       const Clock& clock = {}, int version = TLS1_3_VERSION)
        : server(1, clock, false, "", [&](TokenServer& made) {
              certify(own);
              made.setQueue(true);
              made.setTls({certificateFile.name, keyFile.name, clientCa},
                          {boost::asio::ip::address_v4::loopback(), port});
              SSL_CTX_set_max_proto_version(made.getTls()->getContext().getHandle(), version);
          }) {}

    void certify(const Certificate& own) const {
        constexpr auto over = std::filesystem::copy_options::overwrite_existing;
        std::filesystem::copy_file(own.getFile(), certificateFile.name, over);
        std::filesystem::copy_file(own.getKeyFile(), keyFile.name, over);
    }
    Counters getCounters() {
        Counters now;
        onServer(server, [&] { now = server.server->getCounters(); });
        return now;
    }
    /// Of the handshakes so far those without a ticket.
    std::uint64_t getNbFull() { return getCounters().handshakes - getCounters().resumptions; }

    const unsigned short port = findFreePort();
    const TemporaryFile certificateFile;
    const TemporaryFile keyFile;
    TestServer server;
};

} // namespace norvane
