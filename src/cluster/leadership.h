#pragma once

#include "base/clock.h"
#include "cluster/alarm.h"
#include "cluster/leader.h"
#include "cluster/poolkeys.h"
#include "etcd/etcdclient.h"
#include "etcd/etcdjson.h"

#include <boost/asio/io_service.hpp>
#include <boost/core/noncopyable.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace norvane {

/// How long a server may go on as the active one after it sent the last transaction of which it
/// knows that it was the active one then; and the time to live of the leader key without its
/// server.
inline const boost::posix_time::seconds leadershipTime(5);

/// One server's term as the active one: from the creation of its leader key until that is found to
/// be gone.
///
/// Every transaction is guarded: it does nothing unless the leader key is the one of this term. One
/// at a time is under way, at least one a second, and the time that each proves counts from before
/// it was sent. Keeping etcd's lease alive is no proof of anything.
///
/// All calls on the event loop's thread. No handler is called inside the call that took it, nor
/// after the destruction, which must not happen in one.
class Leadership : boost::noncopyable {
public:
    /// Gets why nothing was written; empty if it was. After a failure it may be written yet, or
    /// have been, but only where a try was not answered, and never after what is written next.
    using WriteHandler = std::function<void(const std::string& failure, bool mayBeWritten)>;
    /// Gets what to say of the loss, if there is anything to say.
    using LossHandler = std::function<void(const std::string& reason)>;

    /// The term that a transaction has begun that was sent at this time: it has created the leader
    /// key, attached to that lease of etcd, and set the batch number to 0. At its end the loss
    /// handler is called, once, after all others.
    Leadership(boost::asio::io_service& ioService, const boost::shared_ptr<EtcdMembers>& members,
               const PoolKeys& keys, const Leader& leader, std::int64_t leaseId, Time sent,
               LossHandler onLoss);

    const Leader& getLeader() const { return leader; }

    /// Whether nobody else can be active yet.
    bool isValid() const { return !resignHandler && bootTime() < end; }

    /// Whether this server is known not to be the active one any more.
    bool isLost() const { return lost; }

    /// Carries out the operations in one transaction, at most 120. One call at a time.
    void write(std::vector<etcd::Operation> operations, WriteHandler handler);
    bool isWriting() const { return batch.has_value(); }
    /// The number of the last batch of which it is known that it was written.
    std::uint64_t getNbWritten() const { return written; }

    /// Calls the handler with whether this was the active server after this call.
    void confirm(std::function<void(bool)> handler);

    /// Deletes the leader key, and calls the handler when it is gone. Nothing must be written
    /// meanwhile.
    void resign(std::function<void()> handler);
    bool isResigning() const { return resignHandler != nullptr; }

private:
    /// What one transaction writes. A number stands for one content only: a transaction whose
    /// answer did not come may be carried out at any later time.
    struct Batch {
        std::uint64_t number;
        std::vector<etcd::Operation> operations;
        WriteHandler handler;
        bool mayBeWritten = false; ///< a try was not answered
    };

    enum class Content { nothing, batch, resignation };

    void turn();
    Content chooseContent() const;
    nlohmann::json buildTransaction() const;
    void handleAnswer(const EtcdAnswer& answer);
    void refuse(const std::string& error);
    void succeed(Time sent);
    /// The guard has failed: finds out from what etcd has whether that is since it was met before.
    void examine(const EtcdAnswer& answer);
    void finishBatch(const std::string& failure);
    void lose(const std::string& reason);
    void beat();

    const PoolKeys keys;
    const Leader leader;
    const std::int64_t leaseId;
    LossHandler onLoss;
    Time end;
    bool lost = false;
    bool unproven = false; ///< the last batch was refused
    bool slow = false;     ///< the last answer did not come as fast as those of reads should

    std::optional<Batch> batch;
    std::uint64_t written = 0;           ///< the number of the last batch of which it is known
    std::uint64_t numbered = 0;          ///< the last number that was given to one
    Content underWay = Content::nothing; ///< in the transaction that was sent last
    std::vector<std::function<void(bool)>> asked;  ///< who waits for the next one
    std::vector<std::function<void(bool)>> asking; ///< who waits for that one
    std::function<void()> resignHandler;

    EtcdClient guarded;
    EtcdClient keeping;
    Alarm alarm;
};

} // namespace norvane
