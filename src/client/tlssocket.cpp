#include "client/tlssocket.h"

#include "client/tlserror.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <limits>
#include <new>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

namespace norvane {

using boost::system::error_code;

namespace {

int sizeOf(std::size_t size) {
    return static_cast<int>(std::min<std::size_t>(size, std::numeric_limits<int>::max()));
}

} // namespace

/// How OpenSSL reaches the socket: within the deadline, and without its own write(), which raises
/// SIGPIPE.
struct SocketBio {
    static int read(BIO* bio, char* data, int size) {
        auto& stream = *static_cast<TlsSocket*>(BIO_get_data(bio));
        const auto buffer = boost::asio::buffer(data, static_cast<std::size_t>(size));
        const auto got = stream.getBounded().read_some(buffer, stream.failure);
        return stream.failure ? -1 : static_cast<int>(got);
    }

    static int write(BIO* bio, const char* data, int size) {
        auto& stream = *static_cast<TlsSocket*>(BIO_get_data(bio));
        const auto buffer = boost::asio::buffer(data, static_cast<std::size_t>(size));
        const auto sent = stream.getBounded().write_some(buffer, stream.failure);
        return stream.failure ? -1 : static_cast<int>(sent);
    }

    /// Nothing waits here to be flushed, and nothing else is asked for.
    static long control(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH; }

    static BIO* make(TlsSocket& stream) {
        // For as long as the process: there may be a connection until its end.
        static BIO_METHOD* const method = [] {
            auto* const made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "norvane");
            BIO_meth_set_read(made, read);
            BIO_meth_set_write(made, write);
            BIO_meth_set_ctrl(made, control);
            return made;
        }();
        auto* const bio = BIO_new(method);
        if (bio == nullptr)
            throw std::bad_alloc();
        BIO_set_data(bio, &stream);
        BIO_set_init(bio, 1);
        return bio;
    }
};

TlsSocket::TlsSocket(SSL_CTX& context, Socket& socket, const std::string& host)
    : socket(socket), ssl(SSL_new(&context)) {
    if (!ssl)
        throw std::bad_alloc();
    auto* const bio = SocketBio::make(*this);
    SSL_set_bio(ssl.get(), bio, bio);
    if (!expectHost(host))
        failure = boost::asio::error::host_not_found;
}

bool TlsSocket::expectHost(const std::string& host) {
    auto* const wanted = SSL_get0_param(ssl.get());
    error_code isName;
    const auto address = boost::asio::ip::make_address(host, isName);
    if (!isName && address.is_v4())
        return X509_VERIFY_PARAM_set1_ip(wanted, address.to_v4().to_bytes().data(), 4) == 1;
    if (!isName)
        return X509_VERIFY_PARAM_set1_ip(wanted, address.to_v6().to_bytes().data(), 16) == 1;
    // A name that ends at the root is none in a certificate.
    const auto name = host.substr(0, host.size() - (!host.empty() && host.back() == '.' ? 1 : 0));
    // A common name is a client's, who might have asked its authority for any.
    X509_VERIFY_PARAM_set_hostflags(wanted, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS |
                                                X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    // An empty name would mean any.
    return !name.empty() && X509_VERIFY_PARAM_set1_host(wanted, name.data(), name.size()) == 1 &&
           SSL_ctrl(ssl.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                    const_cast<char*>(name.c_str())) == 1;
}

void TlsSocket::handshake(SSL_SESSION* session, error_code& error) {
    error = failure;
    if (error)
        return;
    if (session != nullptr)
        SSL_set_session(ssl.get(), session);
    ERR_clear_error();
    const int result = SSL_connect(ssl.get());
    if (result == 1)
        return;
    const long verified = SSL_get_verify_result(ssl.get());
    error = errorOf(result);
    if (verified != X509_V_OK)
        error = verifyError(verified);
}

std::size_t TlsSocket::read(const boost::asio::mutable_buffer& buffer, error_code& error) {
    ERR_clear_error();
    const int result = SSL_read(ssl.get(), buffer.data(), sizeOf(buffer.size()));
    error = result > 0 ? error_code() : errorOf(result);
    return static_cast<std::size_t>(std::max(result, 0));
}

std::size_t TlsSocket::write(const boost::asio::const_buffer& buffer, error_code& error) {
    ERR_clear_error();
    const int result = SSL_write(ssl.get(), buffer.data(), sizeOf(buffer.size()));
    error = result > 0 ? error_code() : errorOf(result);
    return static_cast<std::size_t>(std::max(result, 0));
}

TlsSessionPtr TlsSocket::close() {
    if (hasFailed || !SSL_is_init_finished(ssl.get()))
        return nullptr;
    TlsSessionPtr session;
    if (SSL_SESSION_is_resumable(SSL_get0_session(ssl.get())) == 1)
        session.reset(SSL_get1_session(ssl.get()));
    setLimit({BootClock::now()});
    ERR_clear_error();
    // Whether it arrives is all the same: what was asked for has been answered.
    (void)SSL_shutdown(ssl.get());
    return session;
}

error_code TlsSocket::errorOf(int result) {
    hasFailed = true;
    const error_code ofSocket = failure;
    failure = {};
    if (ofSocket) {
        ERR_clear_error();
        return ofSocket;
    }
    if (SSL_get_error(ssl.get(), result) == SSL_ERROR_ZERO_RETURN)
        return boost::asio::error::eof;
    return takeTlsError();
}

} // namespace norvane
