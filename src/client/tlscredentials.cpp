#include "client/tlscredentials.h"

#include "base/tokenexception.h"
#include "client/tlserror.h"
#include "client/tokenerrors.h"

#include <boost/asio/error.hpp>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <system_error>
#include <utility>

namespace norvane {

using boost::system::error_code;

namespace {

/// Of the last call to OpenSSL, which has failed with the file.
[[noreturn]] void refuse(const std::string& file, const std::string& content) {
    const unsigned long code = ERR_peek_error();
    const bool isOther = ERR_GET_LIB(code) == ERR_LIB_PEM
                             ? ERR_GET_REASON(code) == PEM_R_NO_START_LINE
                             : ERR_GET_LIB(code) == ERR_LIB_OSSL_DECODER;
    const std::string reason = takeTlsError().message();
    throw TokenException(__FILE__, __LINE__, __func__,
                         "Cannot read " + content + " from file [" + file +
                             "]: " + (isOther ? "there is none in it" : reason));
}

void loadAuthorities(SSL_CTX& context, const std::string& file) {
    ERR_clear_error();
    if (file.empty())
        SSL_CTX_set_default_verify_paths(&context);
    else if (SSL_CTX_load_verify_file(&context, file.c_str()) != 1)
        refuse(file, "certificates");
    // What the file has is an authority, also where it has its own certificate from another.
    X509_STORE_set_flags(SSL_CTX_get_cert_store(&context), X509_V_FLAG_PARTIAL_CHAIN);
}

void loadCertificate(SSL_CTX& context, const std::string& certificate, const std::string& key) {
    ERR_clear_error();
    if (SSL_CTX_use_certificate_chain_file(&context, certificate.c_str()) != 1)
        refuse(certificate, "a certificate");
    if (SSL_CTX_use_PrivateKey_file(&context, key.c_str(), SSL_FILETYPE_PEM) != 1)
        refuse(key, "the key of the certificate");
}

TlsCredentials::State stateOf(const std::string& name) {
    struct stat file {};
    if (stat(name.c_str(), &file) != 0)
        return {};
    return {file.st_dev, file.st_ino, file.st_size, file.st_ctim.tv_sec, file.st_ctim.tv_nsec};
}

TlsContextPtr makeEmptyContext() {
    // The refresh thread may be at work while the program calls exit(), which is not to take
    // OpenSSL away from it.
    OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
    TlsContextPtr context(SSL_CTX_new(TLS_client_method()));
    if (!context)
        throw std::bad_alloc();
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_read_ahead(context.get(), 1); // a call a flight, where it would be two a record
    // Nobody is asked for a passphrase, least of all at the program's terminal.
    SSL_CTX_set_default_passwd_cb(context.get(), [](char*, int, int, void*) { return -1; });
    return context;
}

} // namespace

void TlsCredentials::setCaFile(const std::string& file) {
    loadAuthorities(*makeEmptyContext(), file);
    files.ca = file;
    reset();
}

void TlsCredentials::setCertificate(const std::string& certificate, const std::string& key) {
    loadCertificate(*makeEmptyContext(), certificate, key);
    files.certificate = certificate;
    files.key = key;
    reset();
}

void TlsCredentials::reset() {
    context.reset();
    errand.reset();
}

bool TlsCredentials::update(const Limit& limit) {
    auto content = fetch(context ? limit.share(4) : limit);
    if (content.failure && !context)
        throw *content.failure;
    if (!content.context)
        return false;
    context = std::move(content.context);
    states = content.states;
    return true;
}

TlsCredentials::Content TlsCredentials::fetch(const Limit& limit) {
    error_code reason = boost::asio::error::timed_out;
    if (errand && !errand->isHere())
        errand.reset();
    // One that was not done before is not waited for again where it can be done without.
    const bool waits = !errand || !context;
    try {
        if (!errand)
            errand.emplace([files = files, known = context ? std::optional(states) : std::nullopt] {
                return read(files, known);
            });
        if (errand->wait(waits ? limit : Limit{BootClock::now()})) {
            auto content = errand->get();
            errand.reset();
            return content;
        }
    } catch (const std::system_error& failure) {
        reason = {failure.code().value(), boost::system::system_category()};
    }
    if (context)
        return {};
    throw ServerNotReached(__FILE__, __LINE__, "openConnection",
                           "Fail to contact the token server. Check your connection.", reason);
}

TlsCredentials::Content TlsCredentials::read(const Files& files,
                                             const std::optional<States>& known) {
    Content content;
    try {
        // Before they are read: a change meanwhile shows the next time.
        content.states = files.look();
        if (content.states != known)
            content.context = files.makeContext();
    } catch (const TokenException& failure) {
        content.failure = failure;
    } catch (const std::exception& failure) {
        content.failure = TokenException(__FILE__, __LINE__, __func__, failure.what());
    }
    return content;
}

TlsCredentials::States TlsCredentials::Files::look() const {
    return {stateOf(ca.empty() ? X509_get_default_cert_file() : ca), stateOf(certificate),
            stateOf(key)};
}

TlsContextPtr TlsCredentials::Files::makeContext() const {
    auto made = makeEmptyContext();
    loadAuthorities(*made, ca);
    if (!certificate.empty())
        loadCertificate(*made, certificate, key);
    return made;
}

} // namespace norvane
