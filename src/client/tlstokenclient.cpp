#include "client/tlstokenclient.h"

#include "client/exchange.h"
#include "client/tlssocket.h"

#include <openssl/x509.h>
#include <optional>
#include <unistd.h>

namespace norvane {

using boost::asio::ip::tcp;
using boost::system::error_code;

namespace {

/// Whether the certificate that the session began with has not run out meanwhile.
bool isValid(SSL_SESSION& session) {
    const auto* const certificate = SSL_SESSION_get0_peer(&session);
    return certificate != nullptr && X509_cmp_current_time(X509_get0_notAfter(certificate)) > 0;
}

/// What of OpenSSL's a client has.
struct Tls {
    TlsCredentials credentials;
    TlsSessionPtr session; ///< of the last connection, if there is one to be continued
    std::optional<TlsSocket> stream;
};

} // namespace

struct TlsTokenClient::Transport {
    // One thread at a time, so without locks: a child could never take one that is held at a fork.
    Transport() : ioService(BOOST_ASIO_CONCURRENCY_HINT_UNSAFE), socket(ioService) {}

    ~Transport() {
        // The copy of a connection that is in use in the process that this one was forked from,
        // with locks that nobody may give back.
        if (user != getpid())
            (void)tls.release();
    }

    void connect(const tcp::endpoint& endpoint, BootClock::time_point end, error_code& error) {
        BoundedSocket(socket, end, interruption).connect(endpoint, error);
        if (!error)
            socket.set_option(tcp::no_delay(true), error);
        if (error)
            return;
        tls->stream.emplace(tls->credentials.getContext(), socket, host);
        tls->stream->setDeadline(end, interruption);
        tls->stream->handshake(tls->session.get(), error);
        if (error)
            tls->session.reset(); // should that be the reason
    }

    std::string host = "localhost";
    unsigned short port = 0;
    boost::asio::io_service ioService; ///< never run: it carries synchronous operations only
    tcp::socket socket;
    std::unique_ptr<Tls> tls = std::make_unique<Tls>();
    BootClock::time_point deadline;       ///< of the exchange under way
    Interruption* interruption = nullptr; ///< likewise; null where there can be none
    std::size_t address = 0;              ///< of the host's, the one connected to last
    pid_t user = getpid();                ///< the process that used it last
    bool strictReplies = false;
};

TlsTokenClient::TlsTokenClient() : transport(std::make_unique<Transport>()) {}

TlsTokenClient::~TlsTokenClient() = default;

void TlsTokenClient::setHost(const std::string& host) {
    transport->host = host;
    transport->tls->session.reset(); // which says nothing about another host
}

void TlsTokenClient::setPort(unsigned short port) { transport->port = port; }

void TlsTokenClient::setCaFile(const std::string& file) {
    transport->tls->credentials.setCaFile(file);
}

void TlsTokenClient::setCertificate(const std::string& certificateFile,
                                    const std::string& keyFile) {
    transport->tls->credentials.setCertificate(certificateFile, keyFile);
}

void TlsTokenClient::setStrictReplies(bool strict) { transport->strictReplies = strict; }

void TlsTokenClient::openConnection() {
    auto& own = *transport;
    own.user = getpid();
    own.deadline = getExchangeDeadline();
    own.interruption = getInterruption();
    if (own.tls->credentials.update() || (own.tls->session && !isValid(*own.tls->session)))
        own.tls->session.reset();
    own.address = !isAttempt() ? 0 : own.socket.is_open() ? own.address + 1 : own.address;
    connectInTurn(own.ioService, own.host, own.port, own.deadline, own.address,
                  [&](const tcp::endpoint& endpoint, BootClock::time_point end, auto& error) {
                      closeConnection();
                      own.connect(endpoint, end, error);
                  });
}

void TlsTokenClient::closeConnection() {
    if (transport->tls->stream)
        if (auto session = transport->tls->stream->close())
            transport->tls->session = std::move(session);
    transport->tls->stream.reset();
    transport->socket.close();
}

void TlsTokenClient::sendCommand(const std::string& command,
                                 const std::vector<std::string>& arguments) {
    transport->deadline = getCommandDeadline(transport->deadline);
    auto& stream = transport->tls->stream.value();
    stream.setDeadline(transport->deadline, getInterruption());
    writeCommand(stream, command, arguments);
}

std::string TlsTokenClient::waitServerReply() {
    return readReply(transport->tls->stream.value(), transport->strictReplies);
}

} // namespace norvane
