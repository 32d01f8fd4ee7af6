#pragma once

#include "tokenclient.h"

#include <atomic>
#include <boost/core/noncopyable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace norvane {

/// Holds a token of a token server: takes it, keeps it alive from a thread of its own, gives it
/// back. How bytes reach the server is a subclass's business: TcpTokenClient is the one to use.
///
/// While a token is held, a background thread refreshes it each time 0.8 of the lease time that the
/// server announced has passed (every 96 seconds of 120). The first refresh that fails, for
/// whatever reason, ends the program: an exception leaves the thread, std::terminate() prints its
/// message "ERROR [function refreshLoop]: Connection with token server broken." on standard error
/// and aborts. That is the guarantee: a program that might have lost its token does not work on.
/// Who has to put something in order first does it in a std::set_terminate() handler, and has the
/// rest of the lease for it.
///
/// Thread safety: takeToken(), releaseToken() and hasToken() may be called from any thread. One
/// mutex makes each wait until the exchange with the server that is under way has ended.
class HostTokenClient : public TokenClient, boost::noncopyable {
public:
    /// Throws boost::thread_resource_error if the mutex cannot be created.
    HostTokenClient();

    /// Release the token first! By the time this destructor runs, the subclass that knows the way
    /// to the server is gone: destroying a client that holds a token ends the program with a pure
    /// virtual call.
    ~HostTokenClient() override;

    /// Takes a token from the server and starts to refresh it; returns at once if one is held. Does
    /// not wait for a token to become free. Blocks for one exchange at most (see TcpTokenClient).
    ///
    /// Throws, with no token held and nothing refreshed afterwards:
    /// - TokenException: the server cannot be reached; it announced no lease time; or it refused,
    ///   with its words as the explanation (a full pool: " No token available. Please wait." with
    ///   the leading blank);
    /// - boost::system::system_error: the connection broke or got no answer in time. The server may
    ///   have leased a token all the same; that lease lapses by itself;
    /// - boost::thread_resource_error, which is a boost::system::system_error too: likewise, as the
    ///   thread cannot be started.
    void takeToken() override;

    /// Gives the token back and stops refreshing; returns at once if none is held. Blocks for one
    /// exchange at most, besides a refresh that is under way.
    ///
    /// Throws TokenException or boost::system::system_error as takeToken() does. The token then
    /// still counts as held and is still refreshed: call again, or end the program with
    /// std::_Exit(), which destroys nothing; the lease then lapses by itself.
    void releaseToken() override;

    /// Whether a token is held. Waits for an exchange that is under way.
    bool hasToken() override;

    /// How long the program needs to end once a refresh has failed, if it has a
    /// std::set_terminate() handler that takes its time: no refresh lasts longer than until this
    /// much before the lease can lapse. Nothing unless set, at most 4 seconds with the server's
    /// lease of 120: the next refresh begins 24 before the end, and the exchange before it may have
    /// taken 20. No more than a tenth of the lease, whatever is set. To be called before
    /// takeToken().
    void setTimeToEnd(std::chrono::milliseconds time) { timeToEnd = time; }

    /// When the lease that is held can lapse at the earliest: counted from the moment at which the
    /// last successful take or refresh was sent, by the clock that stands still while the machine
    /// is suspended. From any thread, while a token is held.
    std::chrono::steady_clock::time_point getLeaseEnd() const { return leaseEnd; }

    /// When the token counts as lost unless a refresh succeeds before: the time to end before the
    /// lease can lapse. From any thread, while a token is held. Whoever must not rely on the
    /// refresh thread, which can be held up in the system's resolver or be stopped, watches this.
    std::chrono::steady_clock::time_point getRefreshDeadline() const;

protected:
    // The transport, called under the mutex only. One operation opens the connection, sends one or
    // two commands, each followed by the wait for its reply, and closes the connection. An
    // operation that fails may leave it open; the next one begins with openConnection() again.

    /// Connects to the server. Throws TokenException if it cannot be reached.
    virtual void openConnection() = 0;
    virtual void closeConnection() = 0;
    /// Sends a command line: the word, then the arguments as they stand.
    virtual void sendCommand(const std::string& command,
                             const std::vector<std::string>& arguments) = 0;
    /// The text of a positive reply, with the blank that precedes it. Throws TokenException with
    /// the text of a negative one.
    virtual std::string waitServerReply() = 0;

    /// When an exchange that begins now has to be over, as a success or a failure.
    std::chrono::steady_clock::time_point getExchangeDeadline() const;

private:
    void sendCommand(const std::string& command);
    void sendCommand(const std::string& command, const std::string& argument);
    void getTimeout();
    void refreshToken();
    void refreshLoop();
    /// Waits for the mutex as an interruption point.
    boost::unique_lock<boost::mutex> lockInterruptibly();

    boost::mutex mutex;
    boost::thread refreshThread;
    /// Whether the refresh thread waits for the mutex.
    std::atomic<bool> refreshWaits{false};
    bool tokenTaken = false;
    /// The announced lease time in seconds; this much while none has been announced.
    std::uint32_t timeout = 2147483647;
    /// As the server sent it, with its leading blank.
    std::string tokenId;
    std::atomic<std::chrono::steady_clock::time_point> leaseEnd{
        std::chrono::steady_clock::time_point()};
    std::chrono::milliseconds timeToEnd{0};
};

} // namespace norvane
