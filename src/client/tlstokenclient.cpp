#include "client/tlstokenclient.h"

#include "client/exchange.h"
#include "client/serverroute.h"
#include "client/tlssocket.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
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

struct TlsChannel : Channel {
    // One thread at a time, so without locks: a child could never take one that is held at a fork.
    TlsChannel() : ioService(BOOST_ASIO_CONCURRENCY_HINT_UNSAFE), socket(ioService) {}

    ~TlsChannel() override {
        // The copy of a connection that is in use in the process that this one was forked from,
        // with locks that nobody may give back.
        if (user != getpid())
            (void)tls.release();
    }

    void prepare(const Limit& limit) override {
        user = getpid();
        if (tls->credentials.update(limit) || (tls->session && !isValid(*tls->session)))
            tls->session.reset();
    }

    void connect(const tcp::endpoint& endpoint, const Limit& limit, error_code& error) override {
        close();
        BoundedSocket(socket, limit.deadline, limit.interruption).connect(endpoint, error);
        if (!error)
            socket.set_option(tcp::no_delay(true), error);
        if (error)
            return;
        tls->stream.emplace(tls->credentials.getContext(), socket, host);
        tls->stream->setLimit(limit);
        tls->stream->handshake(tls->session.get(), error);
        if (error)
            tls->session.reset(); // should that be the reason
    }

    void write(const std::string& line, const Limit& limit) override {
        tls->stream.value().setLimit(limit);
        writeLine(*tls->stream, line);
    }

    std::string read(const Limit& limit) override {
        tls->stream.value().setLimit(limit);
        return readReply(*tls->stream, strictReplies);
    }

    void close() {
        if (tls->stream)
            if (auto session = tls->stream->close())
                tls->session = std::move(session);
        tls->stream.reset();
        socket.close();
    }

    std::string host = "localhost";
    boost::asio::io_service ioService; ///< never run: it carries synchronous operations only
    tcp::socket socket;
    std::unique_ptr<Tls> tls = std::make_unique<Tls>();
    pid_t user = getpid(); ///< the process that used it last
    bool strictReplies = false;
};

} // namespace

struct TlsTokenClient::Transport {
    explicit Transport(const HostTokenClient& client) : route(client) {}

    TlsChannel channel;
    ServerRoute route;
};

TlsTokenClient::TlsTokenClient() : transport(std::make_unique<Transport>(*this)) {}

TlsTokenClient::~TlsTokenClient() = default;

void TlsTokenClient::setHost(const std::string& host) {
    transport->channel.host = host;
    transport->route.getAddresses().setHost(host);
    transport->channel.tls->session.reset(); // which says nothing about another host
}

void TlsTokenClient::setPort(unsigned short port) { transport->route.getAddresses().setPort(port); }

void TlsTokenClient::setCaFile(const std::string& file) {
    transport->channel.tls->credentials.setCaFile(file);
}

void TlsTokenClient::setCertificate(const std::string& certificateFile,
                                    const std::string& keyFile) {
    transport->channel.tls->credentials.setCertificate(certificateFile, keyFile);
}

void TlsTokenClient::setStrictReplies(bool strict) { transport->channel.strictReplies = strict; }

void TlsTokenClient::openConnection() { transport->route.open(transport->channel); }

void TlsTokenClient::closeConnection() { transport->channel.close(); }

void TlsTokenClient::sendCommand(const std::string& command,
                                 const std::vector<std::string>& arguments) {
    transport->route.send(transport->channel, composeLine(command, arguments));
}

std::string TlsTokenClient::waitServerReply() {
    return transport->route.receive(transport->channel);
}

} // namespace norvane
