#include "tls/tlsstream.h"

#include "base/printable.h"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <new>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace norvane {

using boost::system::error_code;

namespace {

/// How much of what has arrived one operation decrypts: whoever sends without end waits for the
/// others after that.
constexpr std::size_t operationSize = 256;

/// The same of a handshake, which has its turns.
constexpr std::size_t handshakeSize = 2048;

SSL* create(SSL_CTX* context) {
    SSL* const ssl = SSL_new(context);
    if (ssl == nullptr)
        throw std::bad_alloc();
    return ssl;
}

/// Has the server's certificate checked for the host, and the server told which one is meant.
[[nodiscard]] bool expectHost(SSL* ssl, const std::string& host) {
    X509_VERIFY_PARAM* const parameters = SSL_get0_param(ssl);
    if (X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str()) == 1)
        return true;
    // A common name is a client's, who might have asked its authority for any.
    X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS |
                                                    X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    return X509_VERIFY_PARAM_set1_host(parameters, host.data(), host.size()) == 1 &&
           SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                    const_cast<char*>(host.c_str())) == 1;
}

} // namespace

struct TlsStream::Bio {
    static BIO_METHOD* createMethod() {
        BIO_METHOD* const method =
            BIO_meth_new(BIO_TYPE_SOURCE_SINK | BIO_get_new_index(), "socket");
        if (method == nullptr)
            throw std::bad_alloc();
        BIO_meth_set_read(method, readSocket);
        BIO_meth_set_write(method, writeSocket);
        BIO_meth_set_ctrl(method, control);
        return method;
    }

    static int readSocket(BIO* bio, char* bytes, int size) {
        auto& self = *static_cast<TlsStream*>(BIO_get_data(bio));
        BIO_clear_retry_flags(bio);
        const auto wanted = std::min(static_cast<std::size_t>(size), self.budget);
        if (wanted == 0)
            return BIO_set_retry_read(bio), -1;
        const auto nbRead = self.socket.read_some(boost::asio::buffer(bytes, wanted), self.failure);
        if (self.failure == boost::asio::error::would_block)
            BIO_set_retry_read(bio);
        if (self.failure)
            return -1;
        self.budget -= nbRead;
        return static_cast<int>(nbRead);
    }

    static int writeSocket(BIO* bio, const char* bytes, int size) {
        auto& self = *static_cast<TlsStream*>(BIO_get_data(bio));
        BIO_clear_retry_flags(bio);
        const auto all = boost::asio::buffer(bytes, static_cast<std::size_t>(size));
        const auto nbWritten = self.socket.write_some(all, self.failure);
        if (self.failure == boost::asio::error::would_block)
            BIO_set_retry_write(bio);
        self.answered = true;
        return self.failure ? -1 : static_cast<int>(nbWritten);
    }

    static long control(BIO*, int command, long, void*) {
        return command == BIO_CTRL_FLUSH ? 1 : 0;
    }
};

TlsStream::TlsStream(const TlsContext& context, Socket& socket, const std::string& host)
    : socket(socket), ssl(create(context.getHandle())) {
    static BIO_METHOD* const method = Bio::createMethod();
    BIO* const bio = BIO_new(method);
    if (bio == nullptr) {
        SSL_free(ssl);
        throw std::bad_alloc();
    }
    BIO_set_data(bio, this);
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl, bio, bio);
    // A reply follows the tickets, and is not to wait until those are acknowledged: for 40 ms.
    boost::system::error_code slower;
    socket.set_option(boost::asio::ip::tcp::no_delay(true), slower);
    if (context.getEnd() == TlsContext::End::server) {
        SSL_set_accept_state(ssl);
    } else {
        SSL_set_connect_state(ssl);
        if (!expectHost(ssl, host)) {
            SSL_free(ssl);
            throw std::bad_alloc();
        }
    }
}

TlsStream::~TlsStream() { SSL_free(ssl); }

void TlsStream::handshake(error_code& error) {
    begin();
    error = explain(SSL_do_handshake(ssl));
    open = !error;
}

std::size_t TlsStream::read(const boost::asio::mutable_buffer& bytes, error_code& error) {
    begin();
    const int size = SSL_read(ssl, bytes.data(), static_cast<int>(bytes.size()));
    error = explain(size);
    return error ? 0 : static_cast<std::size_t>(size);
}

void TlsStream::peek(error_code& error) {
    begin();
    char first = 0;
    error = explain(SSL_peek(ssl, &first, 1));
}

void TlsStream::write(std::string_view bytes, error_code& error) {
    begin();
    error = explain(SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())));
    broken = broken || error;
}

void TlsStream::sendEnd() {
    if (!open || broken)
        return;
    begin();
    // Whether or not it could be told, nobody waits for the answer.
    (void)explain(SSL_shutdown(ssl));
}

std::string TlsStream::getPeerName(std::size_t mostBytes) const {
    const X509* const certificate = SSL_get0_peer_certificate(ssl);
    if (certificate == nullptr)
        return "";
    const X509_NAME* const subject = X509_get_subject_name(certificate);
    const int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (at < 0)
        return "";
    unsigned char* text = nullptr;
    const int size =
        ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
    if (size < 0)
        return "";
    std::string name(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
    OPENSSL_free(text);
    return showName(name, mostBytes);
}

bool TlsStream::hasPending() const { return !blocked && SSL_has_pending(ssl) != 0; }

std::string TlsStream::getDistrust() const {
    const long result = SSL_get_verify_result(ssl);
    return result == X509_V_OK ? "" : X509_verify_cert_error_string(result);
}

bool TlsStream::isResumed() const { return SSL_session_reused(ssl) != 0; }

void TlsStream::begin() {
    // What the library finds there would count as this operation's.
    ERR_clear_error();
    failure.clear();
    budget = open ? operationSize : handshakeSize;
}

error_code TlsStream::explain(int result) {
    const int kind = result > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl, result);
    blocked = kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE;
    if (kind == SSL_ERROR_NONE)
        return {};
    if (blocked) {
        awaited = kind == SSL_ERROR_WANT_READ ? Socket::wait_read : Socket::wait_write;
        return boost::asio::error::would_block;
    }
    if (kind == SSL_ERROR_ZERO_RETURN)
        return boost::asio::error::eof;
    broken = broken || kind == SSL_ERROR_SSL;
    if (failure && failure != boost::asio::error::would_block)
        return failure;
    const auto code = static_cast<int>(ERR_get_error());
    return {code != 0 ? code : SSL_R_UNINITIALIZED, boost::asio::error::get_ssl_category()};
}

} // namespace norvane
