#pragma once

#include "process.h"

#include <boost/smart_ptr/shared_ptr.hpp>
#include <chrono>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <string>

namespace norvane {

/// A certificate made for a test and its key (P-256), in PEM files that go with it.
class Certificate {
public:
    using Seconds = std::chrono::seconds;

    /// Without an issuer an authority's, signed by itself. Others: what they are issued to, as
    /// OpenSSL's subjectAltName has it ("DNS:localhost,IP:127.0.0.1"), may be empty; they are good
    /// for servers and clients, unless a purpose is given. Begin and end are counted from now.
    explicit Certificate(const std::string& commonName, const Certificate* issuer = nullptr,
                         const std::string& alternatives = "",
                         Seconds begin = std::chrono::hours(-24),
                         Seconds end = std::chrono::hours(24 * 365),
                         const std::string& purpose = "");

    const std::string& getFile() const { return file.name; }
    const std::string& getKeyFile() const { return keyFile.name; }

private:
    void addExtension(const X509* issuer, int nid, const std::string& value);

    const boost::shared_ptr<EVP_PKEY> key;
    const boost::shared_ptr<X509> certificate;
    TemporaryFile file;
    TemporaryFile keyFile;
};

/// The ones that tests of both ends need. Servers are localhost and 127.0.0.1.
struct Certificates {
    Certificate authority{"Test authority"};
    Certificate otherAuthority{"Other authority"};
    Certificate server{"server", &authority, "DNS:localhost,IP:127.0.0.1"};
    Certificate otherName{"elsewhere", &authority, "DNS:elsewhere.example,IP:127.0.0.9"};
    Certificate strangeServer{"server", &otherAuthority, "DNS:localhost,IP:127.0.0.1"};
    Certificate expiredServer{"server", &authority, "DNS:localhost,IP:127.0.0.1",
                              std::chrono::hours(-48), std::chrono::hours(-24)};
    Certificate futureServer{"server", &authority, "DNS:localhost,IP:127.0.0.1",
                             std::chrono::hours(24)};
    Certificate clientsServer{"server",
                              &authority,
                              "DNS:localhost,IP:127.0.0.1",
                              std::chrono::hours(-24),
                              std::chrono::hours(24),
                              "clientAuth"};
    Certificate client{"tester", &authority};
    Certificate strangeClient{"tester", &otherAuthority};
    Certificate expiredClient{"tester", &authority, "", std::chrono::hours(-48),
                              std::chrono::hours(-24)};
};

/// Made at the first call.
const Certificates& certificates();

} // namespace norvane
