#include "certificates.h"

#include <atomic>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace norvane {

namespace {

/// The file has what the function writes.
template <typename Write>
void writeTo(const TemporaryFile& file, Write write) {
    BIO* const bio = BIO_new_file(file.name.c_str(), "w");
    write(bio);
    BIO_free(bio);
}

} // namespace

Certificate::Certificate(const std::string& commonName, const Certificate* issuer,
                         const std::string& alternatives, Seconds begin, Seconds end,
                         const std::string& purpose)
    : key(EVP_EC_gen("P-256"), EVP_PKEY_free), certificate(X509_new(), X509_free) {
    static std::atomic<long> serial{0};
    X509* const made = certificate.get();
    X509_set_version(made, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(made), ++serial);
    X509_gmtime_adj(X509_getm_notBefore(made), begin.count());
    X509_gmtime_adj(X509_getm_notAfter(made), end.count());
    X509_set_pubkey(made, key.get());
    X509_NAME_add_entry_by_txt(X509_get_subject_name(made), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    const X509* const signedBy = issuer != nullptr ? issuer->certificate.get() : made;
    X509_set_issuer_name(made, X509_get_subject_name(signedBy));
    addExtension(signedBy, NID_basic_constraints, issuer != nullptr ? "CA:FALSE" : "CA:TRUE");
    addExtension(signedBy, NID_subject_key_identifier, "hash");
    if (!alternatives.empty())
        addExtension(signedBy, NID_subject_alt_name, alternatives);
    if (!purpose.empty())
        addExtension(signedBy, NID_ext_key_usage, purpose);
    X509_sign(made, issuer != nullptr ? issuer->key.get() : key.get(), EVP_sha256());
    writeTo(file, [&](BIO* bio) { PEM_write_bio_X509(bio, made); });
    writeTo(keyFile, [&](BIO* bio) {
        PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
}

void Certificate::addExtension(const X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, const_cast<X509*>(issuer), certificate.get(), nullptr, nullptr, 0);
    X509_EXTENSION* const extension =
        X509V3_EXT_conf_nid(nullptr, &context, nid, const_cast<char*>(value.c_str()));
    X509_add_ext(certificate.get(), extension, -1);
    X509_EXTENSION_free(extension);
}

const Certificates& certificates() {
    static const Certificates all;
    return all;
}

} // namespace norvane
