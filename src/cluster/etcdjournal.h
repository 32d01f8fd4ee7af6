#pragma once

#include "cluster/alarm.h"
#include "cluster/leadership.h"
#include "cluster/poolkeys.h"
#include "pool/journal.h"

#include <boost/asio/io_service.hpp>
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace norvane {

/// A journal in etcd. What comes while one transaction is under way goes into the next one: a
/// record is durable after two of etcd's transactions, however many wait. What is forgotten waits
/// for the next record, or for 0.1 seconds, and so does a label.
///
/// It writes while this server is active. When recording begins to fail though it is, and when it
/// works again, a line on standard error says so.
class EtcdJournal : public Journal {
public:
    EtcdJournal(boost::asio::io_service& ioService, const PoolKeys& keys);

    /// Writes by this leadership from now on, which must outlive that: until end().
    void begin(Leadership& leadership);
    /// The leadership is over: what waits fails.
    void end();

    /// These leases are recorded already.
    void adopt(const std::vector<LeaseRecord>& leases);

    void record(const LeaseRecord& lease, Handler handler) override;
    void label(TokenId id, const std::string& text) override;
    void forget(TokenId id) override;
    /// What etcd refuses to forget is not waited for.
    bool isBusy() override {
        return !current.empty() || (failing ? nbRecords > 0 : !waiting.empty());
    }
    JournalFigures getFigures() override { return figures; }
    bool isFailing() override { return failing; }
    void setRecoveryHandler(std::function<void()> handler) override {
        onRecovery = std::move(handler);
    }

private:
    struct Change {
        TokenId id;
        std::optional<std::string> record; ///< its value; nothing if it is to go
        Handler handler;                   ///< of a record; none for one that has a label now
    };

    /// Writes the change with the next record, or soon.
    void addLater(Change change);
    /// Begins to write what waits, unless something is being written.
    void write();
    /// Moves as many changes from waiting to current as one transaction takes.
    void fillBatch();
    /// Gives a change of a label the record that there is now.
    void fillLabelled(Change& change);
    std::vector<etcd::Operation> buildOperations() const;
    void count(bool failed);
    void finish(const std::string& failure);
    /// What has failed fails with all that waits behind it; but what is to be forgotten stays.
    void failAll(std::vector<Change>& finished);
    void tell(const std::string& failure);

    const PoolKeys keys;
    boost::asio::io_service& ioService;
    Leadership* leadership = nullptr;
    std::deque<Change> waiting;
    std::size_t nbRecords = 0; ///< of those that wait
    std::vector<Change> current;
    Alarm forgetAlarm;
    bool failing = false;
    std::function<void()> onRecovery;
    /// What is recorded, or on its way: a record is written as a whole.
    std::map<TokenId, LeaseRecord> records;
    std::set<TokenId> labelling;                 ///< those whose label waits to be written
    std::chrono::steady_clock::time_point begun; ///< the write that is under way
    JournalFigures figures;
};

} // namespace norvane
