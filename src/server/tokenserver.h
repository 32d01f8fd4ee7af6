#pragma once

#include "base/clock.h"
#include "pool/journal.h"
#include "pool/leasepool.h"
#include "protocol/protocol.h"
#include "server/counters.h"
#include "server/handshakes.h"
#include "server/hangup.h"
#include "server/logline.h"
#include "server/observer.h"
#include "server/peers.h"
#include "server/port.h"
#include "server/servicemanager.h"
#include "server/sessionpeers.h"
#include "server/shutdown.h"
#include "server/tokenqueue.h"
#include "server/turns.h"
#include "server/wrongids.h"
#include "tls/tls.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/core/noncopyable.hpp>
#include <boost/smart_ptr/scoped_ptr.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>
#include <deque>
#include <functional>
#include <iosfwd>
#include <list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace norvane {

/// A pool of tokens, leased to whoever connects over TCP.
///
///     TokenServer server(10);
///     server.setPort(7462);
///     server.start();  // serves on this thread until the process is ended
///
/// Everything runs on the thread that called start(): the pool has no lock. From other threads only
/// getIoService().stop() is allowed, which makes start() return; post() brings other calls to the
/// server's thread.
class TokenServer : boost::noncopyable {
public:
    using TakeHandler = std::function<void(TokenId id, const std::string& refusal)>;

    /// A pool of nbTokens free tokens; no socket yet. A strict server gives each lease a random id
    /// of its own, and measures leases and idle limits by bootTime(). One that is not draws ids
    /// from rand(), which it seeds, and goes by systemTime(). A clock that is given
    /// takes the place of either; it must run about as that one does, whose time the idle limit
    /// awaits.
    explicit TokenServer(unsigned short nbTokens, bool strict = false, Clock clock = {});
    /// Logs "Server stopped" and closes all connections.
    ~TokenServer();

    /// The TCP port to listen on; to be set before start().
    void setPort(unsigned short port);
    unsigned short getPort() const { return ports.front().getEndpoint().port(); }
    /// The local IPv4 address to listen on, all unless set; to be set before start(). Throws
    /// boost::system::system_error if the text is no IPv4 address; an empty one stands for all.
    void setListen(const std::string& address);
    /// Speaks TLS too, on a port of its own, with these files, which are read anew at SIGHUP; a
    /// certificate that has expired or is not valid yet is told on standard error. With
    /// authorities a client has to show a certificate signed by one of them. To be called before
    /// start(), once. Throws what TlsContext throws.
    void setTls(const TlsFiles& files, const Port::Endpoint& endpoint);
    /// Null where it does not.
    const Tls* getTls() const { return tls.get(); }
    /// Another end of this process uses certificates too, which must outlive the server's loop.
    void addCertificates(const Tls& used) { certificates.push_back(&used); }
    /// When the first of all of them expires, UTC; infinity if there is none.
    Time getCertificatesExpiry() const;
    /// Where the steps of handshakes wait for their turn; only where it does.
    Turns& getHandshakes() { return *handshakes; }
    Handshakes& getUnfinishedHandshakes() { return unfinished; }
    /// For whoever wants to hear of SIGHUP.
    Hangup& getHangup() { return hangup; }
    /// Where every log line goes, standard output unless set; the stream stays the caller's.
    void setLogStream(std::ostream* stream) { logStream = stream; }
    std::ostream* getLogStream() const { return logStream; }
    /// Writes a line as logLine() does.
    template <typename... Parts>
    void log(const Parts&... parts) {
        if (!logLine(*logStream, parts...))
            ++counters.lostLogLines;
    }
    boost::asio::io_service& getIoService() { return ioService; }
    bool isStrict() const { return strict; }
    /// The current time by the server's clock.
    Time now() const { return clock(); }

    /// Keeps the leases in the journal from now on, those that it had already among them: each is
    /// held again as if it were refreshed now. Its holder counts from the moment at which it sent
    /// its last refresh to the server before, which is earlier, so it has ended when the token goes
    /// to somebody else. To be called before start(), of a strict server: a step of the clock would
    /// free what is held, and rand() repeats itself after a quick restart. A lease lapses when the
    /// lapse time has passed since its last take or refresh here; GET_TIMEOUT announces
    /// tokenTimeout all the same.
    void keepLeases(boost::shared_ptr<Journal> journal, const std::vector<LeaseRecord>& held,
                    boost::posix_time::time_duration lapseTime = tokenTimeout);
    bool keepsLeases() const { return journal != nullptr; }
    /// Null where leases are kept in memory only.
    Journal* getJournal() const { return journal.get(); }
    /// How long the first of the takes that wait for their record has been waiting; 0 if none does.
    boost::posix_time::time_duration getLongestRecording() const;

    /// Tells the observer of all that happens to the leases; to be called before keepLeases() and
    /// start().
    void setObserver(boost::shared_ptr<Observer> told) { observer = std::move(told); }
    /// Null where there is none.
    Observer* getObserver() const { return observer.get(); }
    Counters& getCounters() { return counters; }

    /// Whether holders may label their leases; no unless set. To be called before start().
    void setLabels(bool takes) { labels = takes; }
    bool takesLabels() const { return labels; }

    /// Whether clients may wait for a token in a line; no unless set. To be called before start().
    void setQueue(bool has) { queue.reset(has ? new TokenQueue(*this) : nullptr); }
    /// Null where they may not.
    TokenQueue* getQueue() const { return queue.get(); }

    /// Whether a connection that begins with a request of HTTP is ended, instead of being told that
    /// this is no command; no unless set. To be called before start().
    void setHttpRefused(bool refused) { httpRefused = refused; }
    bool refusesHttp() const { return httpRefused; }
    /// For a session that is about to end because of that.
    void countHttp(const Client& client);

    /// Makes this one of several servers of a pool; to be called before start(). The peers then say
    /// when the server listens, and which requests it answers by itself.
    void setPeers(boost::shared_ptr<Peers> all) { peers = std::move(all); }
    /// Null where there are none.
    Peers* getPeers() const { return peers.get(); }
    /// Whether this server's pool is the one that counts.
    bool isActive() const { return !peers || peers->isActive(); }

    /// Listens, or goes on with the sockets on the same addresses and ports that a service manager
    /// has kept, logs "Server started..." and serves. Called once. With peers it does not listen:
    /// it finds out that the ports can be had, and starts the peers; what a manager has kept is
    /// closed. Returns when the event loop is stopped. Throws boost::system::system_error if a port
    /// cannot be opened or the loop itself fails; no client can make it do either.
    /// Where another server goes on with the listening socket, the leases or the requests, SIGTERM
    /// ends the process only when the requests that have arrived are served; else it is left alone.
    void start();

    // For the peers: from handlers on the event loop, but not from inside a call or a handler that
    // a session has given them: sessions end in it.

    /// Finds out that the ports can be had, without listening; only while it does not listen.
    /// Throws boost::system::system_error if one cannot.
    void probePorts();
    /// Listens and accepts; does nothing if it does already. Throws boost::system::system_error if
    /// a port cannot be opened: then none is. Not after Peers::retire().
    void openListener();
    /// From here on connecting is refused, and every connection that was accepted is closed,
    /// whatever its requests wait for.
    void closeListener();
    bool isListening() const { return ports.front().isOpen(); }
    /// Forgets all leases, without a word to the journal, and takes another pool size, up to 65535.
    void resetPool(unsigned nbTokens);
    /// Holds these leases too, as if they were refreshed now.
    void restoreLeases(const std::vector<LeaseRecord>& held);

    /// For a session, to be closed by closeListener(): until it goes it is in a list.
    void addSession(SessionPeers& session) { sessions.push_back(session); }

    // The pool. To each operation the leases that have lapsed are gone. The journal and the
    // observer are told of them some at a time, in this turn of the event loop and the next ones.

    /// Leases a token to the client, and logs that. Throws TokenException
    /// "No token available. Please wait." if all are taken, and what randomIds() throws. Unless the
    /// server is strict, an id may be drawn that is leased already: both holders then share a
    /// lease.
    ///
    /// With a journal the lease is not to be used, nor is it logged, before the handler is called:
    /// with a refusal if it could not be recorded or has lapsed meanwhile, and so has ended; with
    /// an empty one if all is well. Without a journal the handler is not called.
    TokenId takeToken(const Client& client = {}, TakeHandler handler = {});
    /// Starts the lease's time anew. Throws TokenException "The provided token id is incorrect." if
    /// the id is not leased.
    void refreshToken(TokenId id, const Client& client = {});
    /// Ends the lease and logs that; does nothing if the id is not leased.
    void releaseToken(TokenId id, const Client& client = {});
    /// Attaches the text to the lease. Throws TokenException "The provided token id is incorrect."
    /// if the id is not leased.
    void labelToken(TokenId id, const std::string& text, const Client& client = {});
    bool isTokenTaken(TokenId id);
    /// Nothing if the id is not leased.
    std::optional<LeaseAge> getAge(TokenId id) const { return leases.getAge(id); }
    unsigned getNbTokens();
    int getNbFreeTokens();
    /// More than there are tokens only if more leases have been restored.
    std::size_t getNbTakenTokens() { return leases.getNbHeld(); }
    /// The same when the last operation was done.
    std::size_t getNbTokensLeftTaken() const { return leases.getNbLeft(); }
    /// The time after which the next lease lapses; pos_infin if there is none.
    Time getNextLapse() const { return leases.getNextLapse(); }

private:
    static constexpr const char* unknownId = "The provided token id is incorrect.";

    /// Listens, or has the peers do so.
    void open();
    void run();
    /// Ends the process in good order where SIGTERM has asked for that.
    void finish();
    /// Serves the existing sessions only, for a short time.
    void pauseAccepting();
    bool lacksAccept() const;
    /// Has accepts pending wherever one is lacking.
    void startAccepts();
    /// Hands over what is free; whether somebody waits still, so that nothing is.
    bool settle() { return queue && queue->handOver(); }
    void logTaken(TokenId id);
    void logTokenUsage();
    void record(const LeaseRecord& lease, const Client& client, TakeHandler handler);
    /// What comes of a take when the journal has said how recording went.
    std::string finishTake(const LeaseRecord& lease, const Client& client,
                           const std::string& failure);
    /// The take is refused; returns the reason.
    std::string refuseTake(const Client& client, const std::string& reason);
    void handleEnd(TokenId id, LeaseEnd end);
    /// The client has asked for a lease that there is not.
    void countWrongId(std::uint64_t& counter, const Client& client);

    std::ostream* logStream;
    const bool strict;
    bool labels = false;
    bool httpRefused = false;
    Counters counters;     ///< sessions that go with the event loop count their end
    Handshakes unfinished; ///< likewise
    const Clock clock;
    LeasePool leases;
    WrongIds wrongIds;
    boost::asio::io_service ioService;
    boost::shared_ptr<Journal> journal;
    /// When the takes that wait for their record were made, in their order.
    std::deque<Time> recording;
    boost::shared_ptr<Observer> observer;
    ServiceManager manager;
    std::list<Port> ports; ///< first the one without TLS
    Hangup hangup{ioService};
    boost::scoped_ptr<Tls> tls;           ///< null where there is none
    std::vector<const Tls*> certificates; ///< that one, and those of others
    boost::shared_ptr<Turns> handshakes;
    SessionList sessions; ///< empty without peers
    boost::shared_ptr<Peers> peers;
    boost::scoped_ptr<TokenQueue> queue; ///< null where nobody can wait
    /// Null where nobody goes on with anything of this server.
    boost::scoped_ptr<Shutdown> shutdown;
};

} // namespace norvane
