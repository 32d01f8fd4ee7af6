#pragma once

#include "hosttokenclient.h"

#include <memory>

namespace norvane {

/// Takes a token from a token server over TLS 1.2 or 1.3, keeps it, and gives it back.
///
///     TlsTokenClient client;
///     client.setHost("tokens.example.net");
///     client.setPort(7464);                           // the server's TLS_PORT
///     client.setCaFile("ca.pem");                     // whose certificate the server has
///     client.setCertificate("me.pem", "me.key");      // where it wants to know who connects
///     TokenGuard token(client);                       // takes a token, throws if there is none
///     ...                                             // work; the token is refreshed meanwhile
///                                                     // the guard's end gives it back
///
/// createTokenClient() makes one by a settings file. The server's certificate must be valid, of an
/// authority that is trusted, and for the host that setHost() names: that cannot be switched off.
///
/// It is used as a TcpTokenClient is, with the same exchanges and the same bounds: the reading of
/// files and the handshake count into the 20 seconds (4 for an attempt to refresh that is retried),
/// and whatever fails before the first command is sent is ServerNotReached "Fail to contact the
/// token server. Check your connection.". ServerNotReached::getReason() has a message for people,
/// such as "the server's certificate is expired (certificate has expired)". By TLS 1.3 a server
/// refuses a client's certificate, or that there is none, only after the handshake: that is
/// boost::system::system_error with such a message, for example "the server wants a client
/// certificate (alert: certificate required)".
///
/// A connection continues the session of the one before, where the server lets it: a refresh needs
/// no full handshake. Nothing of that is kept on disk.
///
/// All files are PEM. Each connection begins with a look at whether they have changed, and then
/// reads them anew: a client that holds a token for long takes part in the renewal of its
/// certificate. While new files are of no use, as one of them is not written yet, or cannot be read
/// in a quarter of the exchange's time, those read before stay in use: a thread of its own looks at
/// them and reads them, and is left behind where it hangs, one for each client at most.
///
/// OpenSSL, which does the work, has locks of its own, which a child that is forked amid an
/// exchange may find taken for ever: a child that wants a token over TLS begins with an exec, or is
/// forked while no token is held.
class TlsTokenClient : public HostTokenClient {
public:
    /// For the server on "localhost"; there is no usual port. Throws boost::system::system_error or
    /// boost::thread_resource_error if the system has no resources left.
    TlsTokenClient();
    /// Closes the connection. See ~HostTokenClient(): the token must have been released.
    ~TlsTokenClient() override;

    /// The server's host name or address, without a port, as its certificate has it among its
    /// alternative names. All setters are to be called before the first takeToken(): none is
    /// synchronised with the refresh thread.
    void setHost(const std::string& host);
    void setPort(unsigned short port);

    /// The certificates of the authorities one of which must have signed the server's; those that
    /// the system trusts, with an empty name or unless called. Throws TokenException "Cannot read
    /// certificates from file [F]: ..." with the reason.
    void setCaFile(const std::string& file);

    /// This client's own certificate, followed in its file by those of the authorities between, and
    /// its key, which has no passphrase. None unless called. Throws TokenException "Cannot read a
    /// certificate from file [F]: ..." or "Cannot read the key of the certificate from file [F]:
    /// ...", the latter also for the key of another certificate.
    void setCertificate(const std::string& certificateFile, const std::string& keyFile);

    /// As TcpTokenClient::setStrictReplies().
    void setStrictReplies(bool strict);

protected:
    /// As TcpTokenClient's; openConnection() also throws what setCaFile() and setCertificate() do,
    /// if their files have become useless before they were first used.
    void openConnection() override;
    void closeConnection() override;
    void sendCommand(const std::string& command,
                     const std::vector<std::string>& arguments) override;
    std::string waitServerReply() override;

private:
    struct Transport;
    std::unique_ptr<Transport> transport;
};

} // namespace norvane
