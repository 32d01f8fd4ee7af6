#pragma once

#include "base/clock.h"
#include "protocol/request.h"
#include "server/handshakes.h"
#include "server/idletimer.h"
#include "server/observer.h"
#include "server/sessionpeers.h"
#include "server/waitingline.h"
#include "tls/tlsstream.h"

#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/core/noncopyable.hpp>
#include <boost/smart_ptr/enable_shared_from_this.hpp>
#include <boost/smart_ptr/scoped_ptr.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

class TokenException;
class TokenServer;

/// The server's side of one connection: one reply line to each request line, until BYE, the end of
/// the client's stream, or 20 seconds without a complete line.
///
/// Its own pending read owns it, or what a request waits for. An exception that leaves one of its
/// handlers ends it, with the socket closed, and nothing else. Runs on the event loop's thread
/// only.
class ServerSession : public boost::enable_shared_from_this<ServerSession>, boost::noncopyable {
public:
    using Socket = TlsStream::Socket;

    /// The server must outlive the session. Encrypted: it begins with a handshake, which its first
    /// request's time includes; for a server that has TLS.
    static boost::shared_ptr<ServerSession> create(TokenServer* server, bool encrypted = false);
    /// For create(): a session lives in a shared pointer only.
    ServerSession(TokenServer* server, bool encrypted);
    ~ServerSession();

    /// The words of the command table, in the order of its rows; empty in the place of those that
    /// no session of the server knows.
    static std::vector<std::string_view> getCommandWords(const TokenServer& server);

    /// For the acceptor to connect.
    Socket& getSocket() { return socket; }

    /// Logs the connection and waits for the first request. The socket must be connected; throws
    /// boost::system::system_error, with nothing logged, if the peer is gone already.
    ///
    /// Where the server has peers the log waits for the first request, which may be another
    /// server's that names its client.
    void start();

    /// Ends the session as its idle limit does. Throws boost::system::system_error, with all done,
    /// if the peer is gone already.
    void close();

    // For the queue that the session has entered. They throw nothing: a failure ends the session.

    /// A token is free for the client, whose place this was: it is in the line no more.
    void takeWaitedFor(const WaitingLine::Place& left);
    /// There is no token yet. The session is passed over from now on.
    void finishWaitInVain(std::uint64_t nbBefore);
    /// Another server's pool counts now. The session is in the line no more.
    void waitElsewhere();

private:
    struct Command;

    /// Gives the client its time for the next request and waits for that.
    void startRead();
    /// Once, until handleReadable() is called.
    void awaitBytes();
    void handleReadable();
    /// The session may have ended with an error. Of an error that is left it ends without a word.
    void handleReadError(const boost::system::error_code& error);
    /// Answers the request and waits for the next, unless the answer has to wait.
    void carryOut(const Request& request);
    void processCommand(const Request& request);
    /// Ends the session, where the server wants that, if its first request is a browser's; whether
    /// it has.
    bool endIfHttp(const Request& request);
    /// From now on nothing is read, and no limit holds.
    void startWaiting();
    /// Answers a take that has waited for its record.
    void finishTake(TokenId id, const std::string& refusal);
    /// Writes it at once, or throws boost::system::system_error.
    void send(std::string_view bytes);
    /// Whether it could be sent.
    bool trySend(std::string_view bytes);
    void sendReply(std::string_view status, std::initializer_list<std::string_view> items);
    void sendOk(std::string_view text);
    void sendError(std::string_view text);
    void sendIncorrect();
    void sendNumber(unsigned number);
    /// Tells whoever believes to hold a token that he does not.
    void refuseHolder(const Request& request, const TokenException& refusal);
    void logBegin();

    // For a client that waits for a token.
    /// Leases it the token that is free, or has been handed over, and for which it has left its
    /// place.
    void leaseToWaiter(const WaitingLine::Place& left, bool isHandedOver);
    /// What came of that where it has waited for its record.
    void finishLease(const WaitingLine::Place& left, bool isHandedOver, TokenId id,
                     const std::string& refusal);
    /// The client has the token.
    void sendLeaseToWaiter(const WaitingLine::Place& left, bool isHandedOver, TokenId id);
    /// Waits again, at that place.
    void comeBack(const WaitingLine::Place& left);
    /// Tells the client what it has; a token of which it cannot be told is free again.
    void sendLease(TokenId id);
    /// Ends the session if the client has ended its connection, or its half of it; whether it has.
    bool endIfClientHas();
    /// Ends the session while it waits, in an orderly way or without a word.
    void endWaiting(bool orderly);
    /// Ends it if what has come is the client's end; looks again if it may come yet.
    void watchForEnd();
    /// Gives up the place in the line, if there is one.
    void leaveLine();
    /// Ends the session without a word, whoever owns it.
    void fail();

    /// Ends the session if its deadline has passed, else waits for that.
    void checkDeadline();
    void startTimer();
    void handleTimeout(const boost::system::error_code& error);

    // Where the connection is encrypted.
    void awaitEncrypted();
    /// Has a handshake go on in its turn, else reads.
    void handleEncrypted();
    /// Whether the client has sent anything: before that nothing is kept for it.
    bool hasBegun();
    void stepHandshake();
    /// Whoever has to goes for this one, whose handshake is to come.
    void enterHandshakes();
    void beginHandshake();
    /// Ends the session, whose handshake is not finished.
    void giveWay();
    void finishHandshake();

    // Where the server has peers.
    /// Does that for others, who are not to notice that it fails: that ends the session, and
    /// nothing else.
    template <typename Step>
    void runGuarded(Step step);
    void join(Peers& all);
    /// Carries the request out if that is this server's part, else asks for an answer.
    void handleWithPeers(const Request& request);
    /// Whether the request is one to wait for a token, of the client's or of another server's.
    bool isWait(const Request& request) const;
    /// From here on it waits no longer than its time, wherever it is sent.
    void setWaitEnd(const Request& request);
    /// Has the request answered by the active server.
    void ask(const Request& request);
    void ask(std::string_view command);
    /// As Peers::ClientLook.
    bool isClientThere();
    void finishAsking(const Request& request, const Peers::Answer& answer);
    /// Sends the reply, a line, if this server is still the active one, else asks for an answer.
    void confirmReply(const Request& request, const std::string& reply);
    /// The active server's reply to a client that has waited for a token; one of which it cannot be
    /// told is given back.
    void passOnLease(const std::string& reply);
    /// Empty: it was not confirmed.
    void finishReply(const Request& request, const std::string& reply);
    /// Whether a take that came to this is for another server now.
    bool isAskedElsewhere(const std::string& refusal) const;
    /// Makes this the session of the client that another server names; false if it may not do that.
    bool introduce(const Request& request);

    // What the commands do, one a row of the command table.
    void bye(const Request& request);
    void version(const Request& request);
    void nbTokens(const Request& request);
    void nbFreeTokens(const Request& request);
    void takeToken(const Request& request);
    void releaseToken(const Request& request);
    void refreshToken(const Request& request);
    void getTimeout(const Request& request);
    void ping(const Request& request);
    void help(const Request& request);
    void forward(const Request& request);
    void labelToken(const Request& request);
    void waitToken(const Request& request);
    void nbWaiting(const Request& request);

    Socket socket;
    IdleTimer timer;
    RequestReader reader;
    TokenServer* const server;
    const bool encrypted;
    bool closed = false;
    /// Whether a request waits for its answer; then nothing is read, and no limit holds.
    bool waits = false;
    bool awaitsBytes = false;
    /// In the server's line of those who wait for a token; 0 if there is none.
    std::uint64_t place = 0;
    boost::scoped_ptr<TlsStream> tls;               ///< null where nothing is encrypted, or not yet
    boost::scoped_ptr<Handshakes::Entry> handshake; ///< null unless that is to come
    boost::scoped_ptr<SessionPeers> peers;          ///< null where the server has none

    /// The client's address, looked up once: a peer that has reset since has none any more. Where
    /// another server names it, without its port.
    Client client;
    /// When the idle limit is reached.
    Time deadline;
};

} // namespace norvane
