#pragma once

#include "admin/event.h"
#include "admin/eventfile.h"
#include "admin/history.h"
#include "server/observer.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/core/noncopyable.hpp>
#include <boost/smart_ptr/scoped_ptr.hpp>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace norvane {

class AdminPort;
class Endpoints;
class Roles;
class TokenServer;

/// What is known of a lease besides its time, which is the pool's.
struct KnownLease {
    std::string address; ///< where it was taken from; empty if that is not known
    Time takenAt;        ///< UTC; not_a_date_time if that is not known
    std::string label;
    std::string name; ///< of who took it; empty if it has shown none
    /// Where it was last refreshed from; empty if it has not been since it was taken, or since the
    /// server found it recorded.
    std::string refreshedFrom;
};

/// The leases of a server by their ids.
using KnownLeases = std::map<TokenId, KnownLease>;

/// Remembers what happens to the leases of a server, for those who look at it, and writes it into
/// the event log. Runs on the event loop's thread; what it has no memory for it does not know.
class Watcher : public Observer, boost::noncopyable {
public:
    /// The server must outlive it. With the name of a file it writes the
    /// events there, and opens it anew at SIGHUP. Throws TokenException if the file cannot be
    /// opened.
    Watcher(TokenServer& server, const std::string& eventFile);
    ~Watcher() override;

    /// Shows what it knows at a port. Roles: null for a server that is alone. Throws what AdminPort
    /// throws.
    /// Hosts: the names that AdminHosts is to know besides this machine's own.
    void openPort(const boost::asio::ip::tcp::endpoint& endpoint, const Roles* roles,
                  const std::vector<std::string>& hosts);

    const KnownLeases& getLeases() const { return leases; }
    /// The last 1,000, the oldest first.
    const EventRing& getEvents() const { return recent; }
    /// How many the event log has lost.
    std::uint64_t getNbLostEvents() { return file ? file->getNbLost() : 0; }
    const History& getHistory() const { return history; }
    Time getStart() const { return start; }

    void started() override;
    void restored(const std::vector<LeaseRecord>& found) override;
    void reset() override;
    void taken(const LeaseRecord& lease, const Client& client) override;
    void takeRefused(const Client& client, const std::string& reason) override;
    void refreshed(TokenId id, const Client& client) override;
    void refreshRefused(TokenId id, const Client& client) override;
    void labelled(TokenId id, const std::string& text) override;
    void released(TokenId id, const Client& client) override;
    void lapsed(TokenId id) override;
    void httpRefused(const Client& client) override;
    void roleChanged(const std::string& role) override;
    void ending() override {
        if (file)
            file->hurry();
    }
    bool writesDown() const override { return file != nullptr; }
    bool isBusy() override { return file && file->isBusy(); }

private:
    void add(const EventKind& kind, Time time, std::optional<TokenId> id, const Client& client,
             const std::string& text);
    /// Into the event log, if there is one.
    void write(const Event& event);
    void remember(const LeaseRecord& lease);
    /// The lease has ended: adds the event with what was known of it.
    void end(TokenId id, const EventKind& kind, const Client* client);
    /// Each second.
    void tick();

    TokenServer& server;
    const Time start = systemTime();
    KnownLeases leases;
    EventRing recent;
    History history;
    std::uint32_t most = 0;            ///< tokens taken since the last tick
    boost::scoped_ptr<EventFile> file; ///< null where there is none
    boost::asio::steady_timer timer;
    boost::scoped_ptr<Endpoints> endpoints; ///< null without a port
    boost::scoped_ptr<AdminPort> port;      ///< null where there is none
};

} // namespace norvane
