#pragma once

#include "base/clock.h"

#include <boost/core/noncopyable.hpp>
#include <boost/smart_ptr/scoped_ptr.hpp>
#include <openssl/types.h>
#include <string>

namespace boost::asio::ssl {
class context;
}

namespace norvane {

/// Names of files in PEM format.
struct TlsFiles {
    std::string certificate; ///< this end's, with its chain
    std::string key;         ///< to that
    /// One of which must have signed the other end's certificate. Empty: a server asks for none; a
    /// client goes by those that the system trusts.
    std::string authorities;
};

/// What the connections of one end are made with, as its files were when it was made: TLS 1.2 and
/// 1.3, with the ciphers that the library has chosen. Connections keep what they need of it.
class TlsContext : boost::noncopyable {
public:
    enum class End { server, client };

    /// A client may have no certificate: both names are empty then. Throws TokenException that
    /// names the file and says what is wrong with it, also if a server's certificate is good for
    /// other purposes only. The time is not looked at.
    TlsContext(End end, const TlsFiles& files);
    ~TlsContext();

    End getEnd() const { return end; }
    /// Refers to this.
    SSL_CTX* getHandle() const;
    /// When the first of this end's certificates expires, UTC: its own, or one that it sends with
    /// it. Infinity if it has none.
    Time getExpiry() const;
    /// What is wrong with this end's own certificate now: "has expired", "is not valid yet". Empty:
    /// nothing, or there is none.
    std::string getTrouble() const;

private:
    void restrict();
    void loadCertificate(const TlsFiles& files);
    void loadAuthorities(const std::string& name);
    void setUpTickets();

    const End end;
    const boost::scoped_ptr<boost::asio::ssl::context> context;
};

} // namespace norvane
