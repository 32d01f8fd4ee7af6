#pragma once

#include "hosttokenclient.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <string>
#include <vector>

namespace norvane {

/// Takes a token from a token server over TCP, keeps it, and gives it back.
///
///     const TokenSettings settings("tokenserver.cfg");
///     TcpTokenClient client;
///     client.setHost(settings.getTokenServer());
///     client.setPort(static_cast<unsigned short>(settings.getPort()));
///     TokenGuard token(client);  // takes a token, throws if there is none
///     ...                        // work; the token is refreshed meanwhile
///                                // the guard's end gives it back
///
/// A client that holds a token must not be destroyed, hence the guard. HostTokenClient says what
/// each call does, throws and leaves behind, and how the program ends when the server is lost.
///
/// Each take, refresh and release is an exchange of its own: it connects, sends and reads one line
/// or two, and closes; a wait in the server's line goes on after that, for up to 35 seconds from
/// each line that is sent. An exchange takes 20 seconds at most, an attempt to refresh that is
/// retried 4, and no refresh longer than the lease lasts; past that, connecting fails with
/// ServerNotReached "Fail to contact the token server. Check your connection." and sending or
/// reading with boost::system::system_error boost::asio::error::timed_out. That goes for the
/// resolving of the host's name too, which a thread of its own does: where the name service hangs
/// that thread is left behind, one for each client at most. With setRefreshRetry(true) refreshes
/// and releases go to the host's last known addresses then; but not where the name service says
/// that there is no such name. Any exchange goes to these where no thread can begin; where there
/// are none it throws boost::thread_resource_error.
class TcpTokenClient : public HostTokenClient {
public:
    /// For the server on "localhost", port 7462. Throws boost::system::system_error or
    /// boost::thread_resource_error if the system has no resources left.
    TcpTokenClient();
    /// Closes the connection. See ~HostTokenClient(): the token must have been released.
    ~TcpTokenClient() override;

    /// The server's host name or address, without a port. To be called before the first
    /// takeToken(), like setPort(): neither is synchronised with the refresh thread.
    void setHost(const std::string& host);
    void setPort(unsigned short port);

    /// With true, a reply that is neither "-ERR" nor "+OK" with a text fails with TokenException
    /// "The reply is not a token server's."; otherwise it counts as a success without a text. Off
    /// unless set.
    void setStrictReplies(bool strict) { strictReplies = strict; }

protected:
    /// Tries the host's addresses in the resolver's order until one accepts, each for its share of
    /// the time that is left; a connection of before is dropped. An attempt to refresh that may be
    /// followed by another begins with the address that was tried last, or with the next if that
    /// did not answer, and goes round; with setAddressFallback(true) a wait begins with the one
    /// that answered last.
    void openConnection() override;
    void closeConnection() override;
    void sendCommand(const std::string& command,
                     const std::vector<std::string>& arguments) override;
    /// Throws TokenRefused for "-ERR": the rest of the line, its leading blank included, or "The
    /// token server sent an error." if there is none. Any status word but "+OK" gives an empty
    /// text, unless setStrictReplies() wants otherwise.
    std::string waitServerReply() override;

private:
    boost::asio::io_service ioService; ///< never run: it carries synchronous operations only
    boost::asio::ip::tcp::socket socket;
    const std::unique_ptr<ServerRoute> route;
    bool strictReplies = false;
};

} // namespace norvane
