#include "tls/tlscontext.h"

#include "base/tokenexception.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/date_time/posix_time/conversion.hpp>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <system_error>

namespace norvane {

namespace ssl = boost::asio::ssl;
using boost::system::error_code;

namespace {

/// The library's own without the groups of prime fields: a client that picks the largest of those
/// has the event loop at work for some tens of milliseconds.
const char* const groups = "X25519:P-256:X448:P-521:P-384";

/// What another end may send of certificates, which are kept until they are complete: a chain has a
/// few kilobytes.
constexpr long certificatesLimit = 16 << 10;

/// Tickets hold for servers that ask for the same.
constexpr unsigned char sessionContext[] = {'n', 'o', 'r', 'v', 'a', 'n', 'e'};

[[noreturn]] void refuse(const std::string& what, const std::string& name,
                         const std::string& reason) {
    throw TokenException(__FILE__, __LINE__, "TlsContext",
                         "Cannot use the " + what + " [" + name + "]: " + reason);
}

std::string read(const std::string& what, const std::string& name) {
    std::ifstream file(name);
    std::string content;
    try {
        content.assign(std::istreambuf_iterator<char>(file), {});
    } catch (const std::ios_base::failure&) {
        file.close(); // it is a directory
    }
    if (!file.is_open())
        refuse(what, name, std::generic_category().message(errno));
    return content;
}

void check(const error_code& error, const std::string& what, const std::string& name) {
    if (!error)
        return;
    const bool isNone = ERR_GET_REASON(static_cast<unsigned long>(error.value())) == ERR_R_PEM_LIB;
    refuse(what, name, isNone ? "there is none in PEM format in it" : error.message());
}

bool isValidNow(const X509* certificate) {
    return X509_cmp_current_time(X509_get0_notBefore(certificate)) < 0 &&
           X509_cmp_current_time(X509_get0_notAfter(certificate)) > 0;
}

Time expiryOf(const X509* certificate) {
    tm time{};
    ASN1_TIME_to_tm(X509_get0_notAfter(certificate), &time);
    return boost::posix_time::ptime_from_tm(time);
}

/// Whether a client would take it for a server's. One that names no purposes is good for all.
bool isForServers(X509* certificate) {
    return (X509_get_extended_key_usage(certificate) & (XKU_SSL_SERVER | XKU_SGC | XKU_ANYEKU)) !=
           0;
}

/// Whether a ticket is taken. What it stands for was verified when it was issued: since then the
/// client's certificate may have expired, which a full handshake finds out and refuses.
SSL_TICKET_RETURN judgeTicket(SSL*, SSL_SESSION* session, const unsigned char*, std::size_t,
                              SSL_TICKET_STATUS status, void*) {
    if (status != SSL_TICKET_SUCCESS && status != SSL_TICKET_SUCCESS_RENEW)
        return SSL_TICKET_RETURN_IGNORE_RENEW;
    const X509* const peer = SSL_SESSION_get0_peer(session);
    if (peer != nullptr && !isValidNow(peer))
        return SSL_TICKET_RETURN_IGNORE_RENEW;
    return status == SSL_TICKET_SUCCESS ? SSL_TICKET_RETURN_USE : SSL_TICKET_RETURN_USE_RENEW;
}

int addNothing(SSL*, void*) { return 1; }

} // namespace

TlsContext::TlsContext(End end, const TlsFiles& files)
    : end(end), context(new ssl::context(end == End::server ? ssl::context::tls_server
                                                            : ssl::context::tls_client)) {
    restrict();
    if (end == End::server || !files.certificate.empty())
        loadCertificate(files);
    if (!files.authorities.empty())
        loadAuthorities(files.authorities);
    else if (end == End::client)
        context->set_default_verify_paths();
    if (end == End::server)
        setUpTickets();
    if (end == End::client || !files.authorities.empty())
        context->set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
}

TlsContext::~TlsContext() = default;

SSL_CTX* TlsContext::getHandle() const { return context->native_handle(); }

Time TlsContext::getExpiry() const {
    const X509* const own = SSL_CTX_get0_certificate(getHandle());
    if (own == nullptr)
        return Time(boost::posix_time::pos_infin);
    Time first = expiryOf(own);
    STACK_OF(X509)* chain = nullptr;
    SSL_CTX_get_extra_chain_certs(getHandle(), &chain);
    for (int at = 0; at < sk_X509_num(chain); ++at)
        first = std::min(first, expiryOf(sk_X509_value(chain, at)));
    return first;
}

std::string TlsContext::getTrouble() const {
    const X509* const own = SSL_CTX_get0_certificate(getHandle());
    if (own == nullptr || isValidNow(own))
        return "";
    return X509_cmp_current_time(X509_get0_notAfter(own)) > 0 ? "is not valid yet" : "has expired";
}

void TlsContext::restrict() {
    SSL_CTX* const handle = getHandle();
    SSL_CTX_set_min_proto_version(handle, TLS1_2_VERSION);
    SSL_CTX_set_options(handle, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    SSL_CTX_set1_groups_list(handle, groups);
    SSL_CTX_set_max_cert_list(handle, certificatesLimit);
    // An idle connection needs no buffers, which would be most of its memory.
    SSL_CTX_set_mode(handle, SSL_MODE_RELEASE_BUFFERS);
    // A record in one read, instead of its header in another.
    SSL_CTX_set_read_ahead(handle, 1);
    // A key with a password is refused: the library would ask whoever sits at the terminal.
    context->set_password_callback([](std::size_t, ssl::context::password_purpose) { return ""; });
}

void TlsContext::loadCertificate(const TlsFiles& files) {
    const std::string chain = read("certificate", files.certificate);
    const std::string key = read("key", files.key);
    if (key.find("ENCRYPTED") != std::string::npos)
        refuse("key", files.key, "it has a password, and there is nobody to be asked for that");
    error_code error;
    context->use_certificate_chain(boost::asio::buffer(chain), error);
    check(error, "certificate", files.certificate);
    if (end == End::server && !isForServers(SSL_CTX_get0_certificate(getHandle())))
        refuse("certificate", files.certificate, "it is not for servers (serverAuth)");
    context->use_private_key(boost::asio::buffer(key), ssl::context::pem, error);
    check(error, "key", files.key);
}

void TlsContext::loadAuthorities(const std::string& name) {
    const char* const what = "authorities' certificates";
    const std::string all = read(what, name);
    error_code error;
    context->add_certificate_authority(boost::asio::buffer(all), error);
    check(error, what, name);
    X509_STORE* const store = SSL_CTX_get_cert_store(getHandle());
    if (sk_X509_OBJECT_num(X509_STORE_get0_objects(store)) == 0)
        refuse(what, name, "there is none in it");
    // One that has its own certificate from another is an authority all the same, and that other
    // one is not meant.
    X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
    // So that a client with several certificates can tell which to show.
    if (end == End::server)
        SSL_CTX_set_client_CA_list(getHandle(), SSL_load_client_CA_file(name.c_str()));
}

void TlsContext::setUpTickets() {
    SSL_CTX* const handle = getHandle();
    // All that is known of a session is in its ticket. The keys to tickets are this object's.
    SSL_CTX_set_session_cache_mode(handle, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_session_id_context(handle, sessionContext, sizeof sessionContext);
    SSL_CTX_set_num_tickets(handle, 1);
    SSL_CTX_set_session_ticket_cb(handle, addNothing, judgeTicket, nullptr);
}

} // namespace norvane
