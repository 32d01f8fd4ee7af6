#include "client/tlserror.h"

#include <boost/asio/error.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace norvane {

using boost::system::error_code;

namespace {

constexpr int firstPacked = 1 << ERR_LIB_OFFSET;

/// What of the server's certificate is wrong, in a word or two; OpenSSL's own words follow.
std::string briefly(long result) {
    switch (result) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return "expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return "not yet valid";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "for another name";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        return "of an unknown authority";
    default:
        return "not to be trusted";
    }
}

std::string alertMessage(int alert, const std::string& words) {
    switch (alert) {
    case TLS13_AD_CERTIFICATE_REQUIRED:
        return "the server wants a client certificate (alert: " + words + ")";
    case SSL_AD_BAD_CERTIFICATE:
    case SSL_AD_UNSUPPORTED_CERTIFICATE:
    case SSL_AD_CERTIFICATE_REVOKED:
    case SSL_AD_CERTIFICATE_EXPIRED:
    case SSL_AD_CERTIFICATE_UNKNOWN:
    case SSL_AD_UNKNOWN_CA:
        return "the server refuses the client certificate (alert: " + words + ")";
    default:
        return "the server refuses the connection (alert: " + words + ")";
    }
}

std::string packedMessage(unsigned long code) {
    const char* const reason = ERR_reason_error_string(code);
    std::string words = reason != nullptr ? reason : "error " + std::to_string(code);
    if (ERR_GET_LIB(code) != ERR_LIB_SSL)
        return words;
    const int number = ERR_GET_REASON(code);
    if (number == SSL_R_WRONG_VERSION_NUMBER)
        return "no TLS is spoken there (" + words + ")";
    const auto named = words.find("alert ");
    if (number < SSL_AD_REASON_OFFSET || named == std::string::npos)
        return words;
    return alertMessage(number - SSL_AD_REASON_OFFSET, words.substr(named + 6));
}

// Nobody deletes one; the base class has its destructor like that.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class TlsCategory : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "norvane.tls"; }
    std::string message(int code) const override {
        return code < firstPacked ? "the server's certificate is " + briefly(code) + " (" +
                                        X509_verify_cert_error_string(code) + ")"
                                  : packedMessage(static_cast<unsigned long>(code));
    }
};
#pragma GCC diagnostic pop

error_code tlsError(long code) {
    static const TlsCategory category;
    return {static_cast<int>(code), category};
}

} // namespace

error_code verifyError(long result) { return tlsError(result); }

error_code takeTlsError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) // it keeps none where the connection has just ended
        return boost::asio::error::eof;
    if (ERR_SYSTEM_ERROR(code))
        return {ERR_GET_REASON(code), boost::system::system_category()};
    return tlsError(static_cast<long>(code));
}

} // namespace norvane
