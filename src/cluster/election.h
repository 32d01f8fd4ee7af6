#pragma once

#include "base/clock.h"
#include "cluster/leader.h"
#include "cluster/poolkeys.h"
#include "etcd/etcdclient.h"

#include <boost/asio/io_service.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace norvane {

/// Finds out who is active, and makes this server that if nobody is. All calls and handlers on the
/// event loop's thread.
class Election {
public:
    /// What a turn has found.
    struct Outcome {
        bool answered = false;        ///< else nothing is known
        Time sent;                    ///< when what follows was asked for
        std::optional<Leader> leader; ///< none: nobody was active
        /// What etcd says if it will not have this server made it; else empty.
        std::string refusal;
        bool isLate = false; ///< whether etcd did not answer in time what would have made it that
        bool isOwn = false;  ///< whether this server is the leader, since a turn of this object
        std::int64_t leaseId = 0;  ///< then: the lease of etcd that the leader key is attached to
        std::int64_t revision = 0; ///< of etcd, then
        std::string size;          ///< then: what etcd has as the pool's size; empty if nothing
    };
    using Handler = std::function<void(const Outcome& outcome)>;

    Election(boost::asio::io_service& ioService, boost::shared_ptr<EtcdMembers> members,
             const PoolKeys& keys, ServerAddress address);

    bool isBusy() const { return client.isBusy(); }

    /// Creates the leader key if there is none, and tells who is active then: one transaction, but
    /// for a lease of etcd where the one before has lapsed. Not while busy. Throws TokenException
    /// if there is no randomness for a secret.
    void takeTurn(Handler handler);
    /// Tells who is active. Not while busy.
    void look(Handler handler);

    /// The leader key has gone: it shall not be taken for this server's when it is created late.
    void forgetSecret() { own.secret.clear(); }

private:
    void grantLease();
    /// Asks who is active, and if wanted creates the leader key where there is none.
    void ask(bool create);
    /// Goes on with only that where etcd will not have it created.
    void askRefused(const std::string& error);
    /// Goes on with only that where etcd has not answered.
    void askLate();
    void handleAnswer(const EtcdAnswer& answer, bool created);
    Outcome read(const EtcdAnswer& answer, bool created) const;
    void finish(const Outcome& outcome);

    const PoolKeys keys;
    EtcdClient client;
    Candidate own;
    std::int64_t leaseId = 0;
    std::string refusal; ///< of this turn
    bool late = false;   ///< this turn
    Handler handler;
};

} // namespace norvane
