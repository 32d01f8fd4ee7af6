#pragma once

#include "base/clock.h"
#include "cluster/alarm.h"
#include "cluster/election.h"
#include "cluster/etcdjournal.h"
#include "cluster/forwarder.h"
#include "cluster/leadership.h"
#include "cluster/leasetable.h"
#include "cluster/peerconnection.h"
#include "cluster/poolkeys.h"
#include "etcd/etcdmembers.h"
#include "pool/leasepool.h"
#include "server/peers.h"
#include "server/roles.h"

#include <boost/core/noncopyable.hpp>
#include <boost/smart_ptr/scoped_ptr.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace norvane {

class TokenServer;

/// One server among several of one pool, whose leases are kept in etcd; docs/cluster.md says why no
/// token is ever held by two.
///
///     const auto cluster = boost::make_shared<Cluster>(server, members, prefix, address, size);
///     server.keepLeases(cluster->getJournal(), {}, Cluster::lapseTime);
///     server.setPeers(cluster);
///
/// What it has to say to whoever runs it, it says on standard error: roles, and what is wrong.
class Cluster : public Peers, public Roles, boost::noncopyable {
public:
    /// When a lease lapses in a server's pool, though 120 seconds are announced. Its holder may
    /// have refreshed it at the server before, in the last 5 seconds in which that may answer,
    /// after this one has counted its time from the takeover; 1 second is for clocks.
    inline static const boost::posix_time::time_duration lapseTime =
        tokenTimeout + leadershipTime + boost::posix_time::seconds(1);

    /// The server must outlive it. The address is where the other servers reach this one; the
    /// number of tokens is the size of the pool if etcd has none yet.
    /// The files are for connections to the other servers; null: those are not encrypted. With them
    /// the server has TLS.
    Cluster(TokenServer& server, boost::shared_ptr<EtcdMembers> members, const std::string& prefix,
            const ServerAddress& address, unsigned short nbTokens, const TlsFiles* files = nullptr);

    boost::shared_ptr<Journal> getJournal() const { return journal; }

    void start() override;
    bool isActive() const override;
    void confirm(std::function<void(bool active)> handler) override;
    boost::shared_ptr<Route> createRoute(const Client& client, bool isForwarded,
                                         ClientLook look) override;
    bool isSecret(std::string_view text) const override;
    void retire() override;
    bool isBusy() const override;

    std::string getRole() const override;
    std::uint64_t getNbChanges() const override { return nbChanges; }
    /// This one, and the active one where that is another: nobody knows the standbys.
    std::vector<Server> getServers() const override;
    std::string getTrouble() const override;

private:
    /// A server that takes over has the leadership, but not yet the pool.
    enum class Role { standby, takingOver, active };

    /// Tells the observer where that makes a difference to be seen.
    void setRole(Role newRole);

    void look();
    void lookSoon();
    void handleLook(const Election::Outcome& outcome);

    /// Whether clients could reach this server: it listens, or its ports can be had. Once they
    /// cannot, it takes watch() to find out that they can.
    bool canListen();
    /// An active server resigns: another one may be reached.
    void handleNoPort(const boost::system::system_error& error);

    void takeOver(const Election::Outcome& outcome);
    void beginTerm(const Election::Outcome& outcome);
    void readTable(std::int64_t revision, unsigned size, bool isNew);
    void writeSize();
    void proveTable();
    void becomeActive();
    void resign();
    void finishResigning();
    void handleLoss(const std::string& reason);

    /// Lets the server listen while it can answer, or have an answer.
    void watch();
    bool isInTouch() const;
    void tellTrouble();
    /// Tells a standby's user, once, that the pool has another size than this server's settings
    /// say.
    void tellSize(const std::string& text);
    std::string describeSize(unsigned size) const;
    /// Tells where nobody has become active for long, as etcd takes too long to write.
    void tellSlowness();
    /// Tells it, once, until it tells another thing; the detail may have changed meanwhile.
    void tell(const std::string& news, const std::string& detail = "");

    TokenServer& server;
    boost::asio::io_service& ioService;
    const boost::shared_ptr<EtcdMembers> members;
    const PoolKeys keys;
    const ServerAddress address;
    const unsigned short nbTokens;
    const boost::shared_ptr<EtcdJournal> journal;

    Role role = Role::standby;
    std::string shownRole = "starting";
    std::uint64_t nbChanges = 0;
    std::optional<Leader> otherLeader;
    bool retiring = false;
    Time lastLook;                ///< when the last one was sent that etcd has answered
    std::size_t nbUnanswered = 0; ///< looks, one after the other
    bool lookWasLate = false;     ///< the last one that was answered
    Time slowSince;               ///< when nobody could be active for that yet
    bool sizeIsKnown = true;      ///< whether etcd has a size that is understood, or none
    Time resignBy;                ///< with or without what is being forgotten
    bool lookingSoon = false;
    bool cannotListen = false; ///< since the last try
    Time nextTry;              ///< to listen, after one has failed
    unsigned toldSize;         ///< as a standby
    std::string lastNews;
    Election election;
    boost::scoped_ptr<PeerTls> tls; ///< null where the servers have none
    Forwarder forwarder;
    boost::shared_ptr<Leadership> leadership; ///< null in a standby
    boost::shared_ptr<Leadership> ended;      ///< the last one, until its handlers have returned
    boost::scoped_ptr<LeaseTable> table;
    Alarm lookAlarm;
    Alarm watchAlarm;
    Alarm resignAlarm;
};

} // namespace norvane
