#include "tls.h"

#include "peers.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <openssl/err.h>
#include <utility>

namespace norvane::bench {

const Certificate& getCertificate() {
    static const Certificate made = [] {
        Certificate names{temporaryFile("server.pem"), temporaryFile("server.key")};
        const std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 "
            "-subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 2>/dev/null -out '" +
            names.certificate + "' -keyout '" + names.key + "'";
        if (std::system(command.c_str()) != 0)
            fail("no certificate could be made");
        return names;
    }();
    return made;
}

TlsClients::TlsClients(bool resumes) : context(SSL_CTX_new(TLS_client_method())) {
    if (context == nullptr)
        fail("no TLS");
    // A server that has hung up shows as an error of what is sent to it.
    std::signal(SIGPIPE, SIG_IGN);
    SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
    SSL_CTX_set_mode(context, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_app_data(context, this);
    if (!resumes)
        return;
    SSL_CTX_set_session_cache_mode(context,
                                   SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(context, keepTicket);
}

TlsClients::~TlsClients() {
    SSL_SESSION_free(last);
    SSL_CTX_free(context);
}

int TlsClients::keepTicket(SSL* ssl, SSL_SESSION* ticket) {
    auto& self = *static_cast<TlsClients*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    const std::lock_guard<std::mutex> lock(self.mutex);
    SSL_SESSION_free(std::exchange(self.last, ticket));
    return 1;
}

TlsEnd::TlsEnd(TlsClients& clients, int descriptor)
    : clients(clients), ssl(SSL_new(clients.context)) {
    if (ssl == nullptr || SSL_set_fd(ssl, descriptor) != 1)
        fail("no TLS");
    SSL_set_connect_state(ssl);
    const std::lock_guard<std::mutex> lock(clients.mutex);
    if (clients.last != nullptr)
        SSL_set_session(ssl, clients.last);
}

TlsEnd::~TlsEnd() {
    if (isOpen())
        ++(SSL_session_reused(ssl) != 0 ? clients.resumed : clients.full);
    // The library would call the ticket spoilt where no end was sent.
    SSL_set_shutdown(ssl, SSL_SENT_SHUTDOWN);
    SSL_free(ssl);
}

bool TlsEnd::isOpen() const { return SSL_is_init_finished(ssl) != 0; }

bool TlsEnd::proceed() {
    ERR_clear_error();
    const int result = unsent.empty()
                           ? SSL_do_handshake(ssl)
                           : SSL_write(ssl, unsent.data(), static_cast<int>(unsent.size()));
    if (result > 0)
        unsent.clear();
    return result > 0 || isWaiting(result);
}

bool TlsEnd::send(const std::string& text) {
    unsent += text;
    return proceed();
}

ssize_t TlsEnd::receive(char* bytes, std::size_t size) {
    if ((!isOpen() || !unsent.empty()) && !proceed())
        return 0;
    errno = EAGAIN;
    if (!isOpen() || !unsent.empty())
        return -1;
    ERR_clear_error();
    const int result = SSL_read(ssl, bytes, static_cast<int>(size));
    if (result > 0)
        return result;
    errno = EAGAIN;
    return isWaiting(result) ? -1 : 0;
}

void TlsEnd::sendEnd() {
    ERR_clear_error();
    // Nobody waits for the server's.
    if (isOpen())
        SSL_shutdown(ssl);
}

bool TlsEnd::isWaiting(int result) const {
    const int kind = SSL_get_error(ssl, result);
    return kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE;
}

} // namespace norvane::bench
