#pragma once

#include "../base/bootclock.h"
#include "lossreason.h"
#include "tokenclient.h"

#include <algorithm>
#include <atomic>
#include <boost/core/noncopyable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace norvane {

class Interruption;
class ServerRoute;
class TokenGuard;

/// How it goes with a wait for a token.
struct WaitNews {
    /// How many at most are before; nothing where the last attempt failed.
    std::optional<std::uint64_t> nbBefore;
    /// What the last attempt failed of: TokenRefused where the server has no line and no token, or
    /// what takeToken() throws. Null where there is a place in the line.
    const std::exception* failure = nullptr;
};

/// Holds a token of a token server: takes it, keeps it alive from a thread of its own, gives it
/// back. How bytes reach the server is a subclass's business: TcpTokenClient and TlsTokenClient are
/// the ones to use.
///
/// While a token is held, a background thread refreshes it each time 0.8 of the lease time that the
/// server announced has passed (every 96 seconds of 120), or earlier, a tenth of it before
/// getRefreshDeadline(), where the exchange before was slow. The first refresh that fails, for
/// whatever reason, ends the program: an exception leaves the thread, std::terminate() prints its
/// message "ERROR [function refreshLoop]: Connection with token server broken." on standard error
/// and aborts. That is the guarantee: a program that might have lost its token does not work on.
/// setRefreshRetry() keeps a short loss of the network from being fatal.
///
/// Who has to put something in order first does it in a std::set_terminate() handler, within the
/// time that setTimeToEnd() reserves: there may be none otherwise. The handler runs on the refresh
/// thread; getLossReason() and getLeaseEnd() may be called there, and neither releaseToken() nor
/// abandonToken().
///
/// A token belongs to the process that took it. In a child that this process forks meanwhile
/// hasToken() is false, takeToken() and waitForToken() throw, and releaseToken(), abandonToken(),
/// cancelWait() and the destructor do nothing to the token; none of them waits for anything. A
/// child that wants a token makes a client of its own. While no token is held, no thread may be
/// inside a call of the client at a fork.
///
/// All times are BootClock's: they go on while the machine is suspended.
///
/// Thread safety: takeToken(), waitForToken(), releaseToken(), abandonToken() and hasToken() may be
/// called from any thread. One mutex makes each wait until the exchange with the server that is
/// under way has ended, and waitForToken() has it until it returns: who cannot wait for that calls
/// cancelWait() before, which waits for nobody. The setters are to be called while no token is
/// held.
class HostTokenClient : public TokenClient, boost::noncopyable {
public:
    /// Throws boost::thread_resource_error if the mutex cannot be created.
    HostTokenClient();

    /// Release the token first, or let a TokenGuard do it! By the time this destructor runs, the
    /// subclass that knows the way to the server is gone: destroying a client that holds a token
    /// ends the program with a pure virtual call.
    ~HostTokenClient() override;

    /// Takes a token from the server and starts to refresh it; returns at once if one is held. Does
    /// not wait for a token to become free, as waitForToken() does. Blocks for one exchange at most
    /// (see TcpTokenClient).
    ///
    /// Throws, with no token held and nothing refreshed afterwards:
    /// - ServerNotReached, a TokenException;
    /// - TokenRefused, a TokenException: all tokens are taken;
    /// - TokenException: the server announced no lease time; or this is a child of the process that
    ///   holds a token with this client;
    /// - boost::system::system_error: the connection broke or got no answer in time, or the answer
    ///   came when its lease was over already (timed_out). The server may have leased a token all
    ///   the same; that lease lapses by itself;
    /// - boost::thread_resource_error, also a boost::system::system_error: a thread cannot be
    ///   started. If there was a token it has been given back.
    void takeToken() override;

    /// As takeToken(), but waits up to the limit for a token to become free: for ever with
    /// BootClock::duration::max() or anything else that is longer than the clock goes; not at all
    /// with 0 or less, which is takeToken().
    ///
    /// A server that has a line gives the token to whoever has waited longest, at once. The wait is
    /// one connection then, and a place in the line lasts as long as that. With any other server
    /// this asks again about once a second, and whoever asks first gets the token. A server that
    /// cannot be reached, does not answer in time or breaks the connection, so that the place is
    /// lost, is tried again about once a second too.
    ///
    /// The lease counts from the sending of the request that was answered with it: up to 15 seconds
    /// before it begins at the server, and what the server needs to write it down; never later. The
    /// first refresh of a token that was waited for is due 0.8 of the lease after that sending. A
    /// reply that does not come within 35 seconds, or not before the lease counted so is over,
    /// brings no token; that lease lapses by itself.
    ///
    /// Throws what takeToken() throws: when the limit is over, what the last attempt failed of,
    /// which is TokenRefused " No token available. Please wait." for a place in the line; at once
    /// only boost::thread_resource_error, and TokenException in a forked child. Also
    /// boost::system::system_error if the system has no descriptor left, and WaitCancelled, a
    /// TokenException, after cancelWait(). No token is held then, and the connection is closed.
    ///
    /// Blocks for the limit, and then as long as the exchange that is under way, unless that is the
    /// wait in the line: half a second more, and a token that is granted in it is held.
    void waitForToken(BootClock::duration limit = BootClock::duration::max());
    /// The same with a limit of any unit.
    template <typename Rep, typename Period>
    void waitForToken(const std::chrono::duration<Rep, Period>& limit) {
        waitForToken(BootClock::from(limit));
    }

    /// Ends the waitForToken() that is under way, on another thread: at once, or within half a
    /// second where the server is slow to hear of it. If there is none it ends the next one as that
    /// begins, so that a thread which is about to wait is not missed; however often it was called,
    /// that is one wait. So a call that comes too late, when the token is there already, ends the
    /// wait after that one. A wait that returns at once, as a token is held or the limit is 0, does
    /// not count.
    ///
    /// A token that was granted at the same moment is given back, in an exchange of 4 seconds at
    /// most; where that fails its lease lapses. From any thread; waits for no exchange.
    void cancelWait();

    /// What is told how it goes: each time the server has said how many are before, every 15
    /// seconds, or an attempt has failed that will be followed by another. Called on the thread
    /// that waits, amid the wait: of this client it may call cancelWait() only. What waits for the
    /// wait to end, as takeToken(), waitForToken(), releaseToken(), abandonToken() and hasToken()
    /// do, throws TokenException "A wait handler may call cancelWait() only.". What the handler
    /// throws itself ends the wait, as cancelWait() does, and waitForToken() throws it. To be set
    /// while nobody waits.
    using WaitHandler = std::function<void(const WaitNews&)>;
    void setWaitHandler(const WaitHandler& handler) { waitHandler = handler; }

    /// Gives the token back and stops refreshing; returns at once if none is held. Blocks for one
    /// exchange at most, besides a refresh that is under way.
    ///
    /// Throws ServerNotReached, TokenRefused or boost::system::system_error. The token then still
    /// counts as held and is still refreshed: call again, or abandonToken().
    void releaseToken() override;

    /// Stops refreshing and holds no token any more, without a word to the server: the lease lapses
    /// by itself. To be called when the work is done, as another holder may follow. Does nothing if
    /// no token is held; waits for an exchange that is under way.
    void abandonToken();

    /// Whether a token is held. Waits for an exchange that is under way.
    bool hasToken() override;

    /// With true, a refresh that cannot reach the server or gets no answer is tried again each
    /// second until getRefreshDeadline(), and only then fatal; "-ERR" is fatal at once. Each
    /// attempt waits 4 seconds at most, and one that has failed is followed by one that begins with
    /// the host's next address. And a refresh is due 0.8 of the lease after the last was sent,
    /// where it is otherwise due that long after its end. Off unless set.
    void setRefreshRetry(bool retry) { refreshRetry = retry; }

    /// With true, a call that gets no answer from one of the host's addresses, though it accepts
    /// connections, goes on to the next while neither a take nor a wait has been sent to this one,
    /// as what is sent twice could be granted twice: so before the take itself, and with a release
    /// always. The addresses share the time of the exchange. And a wait begins at the address that
    /// answered last. Off unless set: an exchange is with the first address that accepts.
    void setAddressFallback(bool fallback) { addressFallback = fallback; }

    /// How long the program needs to end once a refresh has failed, if it has a
    /// std::set_terminate() handler that takes its time: no refresh lasts longer than until this
    /// much before the lease can lapse. Nothing unless set; less than nothing is nothing, more than
    /// a tenth of the lease is that. Give no more than 4 seconds of the server's lease of 120.
    void setTimeToEnd(std::chrono::milliseconds time) {
        timeToEnd = std::max(time, std::chrono::milliseconds::zero());
    }
    template <typename Rep, typename Period>
    void setTimeToEnd(const std::chrono::duration<Rep, Period>& time) {
        setTimeToEnd(std::chrono::ceil<std::chrono::milliseconds>(BootClock::from(time)));
    }

    /// What whoever looks at the server is to see beside the lease, such as the user and the job.
    /// It is sent behind the take on the same connection, and on one of its own where a token has
    /// come as the limit of a wait was over. The caller waits 0.4 seconds for it at most, and no
    /// longer than until the exchange has to end or the first refresh is due. A server that takes
    /// no labels, refuses this one or does not answer in time changes nothing about the token. With
    /// an empty text, which is where it begins, nothing is sent.
    ///
    /// At most 100 bytes of UTF-8 without control characters; else throws TokenException "The label
    /// is too long or not printable.", and the text is the one of before.
    void setLabel(const std::string& text);

    /// When the lease that is held can lapse at the earliest: counted from the moment at which the
    /// last successful take or refresh was sent. From any thread, while a token is held.
    BootClock::time_point getLeaseEnd() const { return leaseEnd; }

    /// When the token counts as lost unless a refresh succeeds before: the time to end before the
    /// lease can lapse. From any thread, while a token is held. Whoever must not rely on the
    /// refresh thread, which can be stopped, watches this.
    BootClock::time_point getRefreshDeadline() const;

    /// What the attempts to refresh have failed of since the last success; nothing if there was
    /// none, or no token is held. From any thread. For a std::set_terminate() handler: why the
    /// token is lost. With setRefreshRetry(true) also while a token is held that is not lost yet.
    std::optional<LossReason> getLossReason() const;

protected:
    // The transport, called under the mutex only. One operation opens the connection, sends one or
    // two commands, each followed by the wait for its reply, and closes the connection. An
    // operation that fails may leave it open; the next one begins with openConnection() again.

    /// Connects to the server. Throws ServerNotReached.
    virtual void openConnection() = 0;
    virtual void closeConnection() = 0;
    /// Sends a command line: the word, then the arguments as they stand.
    virtual void sendCommand(const std::string& command,
                             const std::vector<std::string>& arguments) = 0;
    /// The text of a positive reply, with the blank that precedes it. Throws TokenRefused with the
    /// text of a negative one.
    virtual std::string waitServerReply() = 0;

    /// When an exchange that begins now has to be over, as a success or a failure.
    BootClock::time_point getExchangeDeadline() const;
    /// When the command that is sent now has to be answered, in an exchange that is to be over by
    /// then: a wait in the line goes on for longer.
    BootClock::time_point getCommandDeadline(BootClock::time_point ofExchange) const;
    /// What ends the exchange before; null if nothing can.
    Interruption* getInterruption() const { return interruption; }
    /// Whether the exchange is an attempt after whose failure there will be another.
    bool isAttempt() const { return isRetried; }
    /// Whether the exchange goes to the addresses that the host had before while the name service
    /// is silent.
    bool usesKnownAddresses() const { return refreshRetry && (tokenTaken || isRetried); }
    /// As setAddressFallback() has it.
    bool fallsBack() const { return addressFallback; }

private:
    friend class ServerRoute; // part of the transports
    friend class TokenGuard;

    void sendCommand(const std::string& command);
    void sendCommand(const std::string& command, const std::string& argument);
    void getTimeout();
    /// Sends a command and returns the reply; the lease is the server's from then on. Throws
    /// timed_out where the lease is over by now, counted from the sending.
    std::string askForLease(const std::string& command, const std::vector<std::string>& arguments);
    void takeLease();
    /// Holds the lease that was granted on the connection that is open, if anything can follow on
    /// that.
    void keepLease(bool isOpen = true);
    /// Throws as takeToken() does in a forked child.
    void checkProcess() const;
    /// Throws where a wait handler calls what waits for the end of its wait.
    void checkCaller() const;
    /// Where something else has failed, which the caller has to know of.
    void dropConnection();
    void beginWait(Interruption& own);
    /// From then on nobody can cancel the wait; whether nobody has.
    bool endWait();
    /// Makes attempts until one is successful.
    void waitUntil(BootClock::time_point end, Interruption& own);
    /// One attempt. Holds no token where the wait has been cancelled meanwhile.
    void waitForLease(BootClock::time_point end);
    /// As waitInLine(), or takes a token where there is no line or no time left for it.
    std::optional<std::string> waitInLineOrTake(BootClock::time_point end);
    /// Waits in the server's line: the id, or nothing if the wait is interrupted before. Throws
    /// TokenRefused where there is no line.
    std::optional<std::string> waitInLine(BootClock::time_point end);
    /// Gives the lease back, which nobody holds, if that can be done.
    void giveBack(bool isOpen);
    void tellOfWait(const WaitNews& news);
    void startRefreshing(bool isOpen);
    /// Sends the label, if there is one; whether that succeeds is all the same.
    void sendLabel(bool isOpen);
    /// No token is held any more; the refresh thread has ended when this returns.
    void forgetToken();
    /// The deadline of a lease that can lapse then.
    BootClock::time_point deadlineOf(BootClock::time_point end) const;
    BootClock::duration tenthOfLease() const;
    void refreshToken();
    /// One refresh, or as many attempts as setRefreshRetry() wants.
    void refreshInTime();
    void refreshLoop();
    /// Waits for the mutex as an interruption point.
    boost::unique_lock<boost::mutex> lockInterruptibly();
    /// Whether this is a child of the process that uses the client.
    bool isInForkedChild() const;

    boost::mutex mutex;
    boost::thread refreshThread;
    /// Whether the refresh thread waits for the mutex.
    std::atomic<bool> refreshWaits{false};
    bool tokenTaken = false;
    /// The announced lease time in seconds; this much while none has been announced.
    std::uint32_t timeout = 2147483647;
    /// As the server sent it, with its leading blank.
    std::string tokenId;
    /// Counted from the last sending that was answered in time.
    std::atomic<BootClock::time_point> leaseEnd{BootClock::time_point()};
    /// Set before the refresh thread begins, and by it.
    BootClock::time_point refreshDue;
    LossRecord loss;
    std::chrono::milliseconds timeToEnd{0};
    bool refreshRetry = false;
    bool addressFallback = false;
    bool isRetried = false;   ///< the exchange under way
    bool isLabelling = false; ///< likewise
    bool isInLine = false;    ///< likewise
    std::string label;
    WaitHandler waitHandler;
    std::atomic<std::thread::id> handlerThread{std::thread::id()}; ///< while the handler is called
    std::exception_ptr handlerFailure;
    std::atomic<const TokenGuard*> guard{nullptr}; ///< that holds the token, or is about to
    /// Of the wait under way; null if there is none. Set under both mutexes.
    Interruption* interruption = nullptr;
    boost::mutex cancelMutex; ///< held for no longer than a moment, and last
    bool isCancelled = false; ///< the next wait, under that mutex
    /// The process that the token belongs to, from the beginning of its take to the end of its
    /// release; 0 if there is none.
    std::atomic<pid_t> owner{0};
};

} // namespace norvane
