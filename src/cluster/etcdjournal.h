#pragma once

#include "cluster/alarm.h"
#include "cluster/leadership.h"
#include "cluster/poolkeys.h"
#include "pool/journal.h"

#include <boost/asio/io_service.hpp>
#include <boost/multi_index/identity.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/sequenced_index.hpp>
#include <boost/multi_index_container.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace norvane {

/// A journal in etcd. What comes while one transaction is under way goes into the next one: a
/// record is durable after two of etcd's transactions, however many records wait. What is forgotten
/// waits for the next record, or for 0.1 seconds, and so does a label.
///
/// Never do more leases stand recorded than the pool has tokens: a record is written in one
/// transaction with, or after, as many forgets as make room for it, and only then do the other
/// forgets follow. Where more leases were adopted, none is recorded before enough of them have
/// ended. So a server that reads the records at any moment finds no more than that, and a burst of
/// lapses holds up no take.
///
/// It writes while this server is active. When recording begins to fail though it is, and when it
/// works again, a line on standard error says so; meanwhile it tries each second.
class EtcdJournal : public Journal {
public:
    EtcdJournal(boost::asio::io_service& ioService, const PoolKeys& keys);

    /// Writes by this leadership from now on, which must outlive that: until end(). The size is the
    /// number of the pool's tokens.
    void begin(Leadership& leadership, std::size_t size);
    /// The leadership is over: what waits fails.
    void end();

    /// These leases are recorded already.
    void adopt(const std::vector<LeaseRecord>& leases);

    void record(const LeaseRecord& lease, Handler handler) override;
    void label(TokenId id, const std::string& text) override;
    void forget(TokenId id) override;
    /// What etcd refuses to forget is not waited for.
    bool isBusy() override;
    JournalFigures getFigures() override { return figures; }
    bool isFailing() override { return failing; }
    void setRecoveryHandler(std::function<void()> handler) override {
        onRecovery = std::move(handler);
    }

private:
    /// Each once, in the order in which they came.
    using Ids = boost::multi_index_container<
        TokenId, boost::multi_index::indexed_by<
                     boost::multi_index::sequenced<>,
                     boost::multi_index::ordered_unique<boost::multi_index::identity<TokenId>>>>;

    /// A record that is to be written.
    struct Record {
        TokenId id;
        Handler handler;
        bool hasEnded = false; ///< its lease, before the record was written
    };

    /// What is known of an id.
    struct Lease {
        LeaseRecord record;      ///< a record is written as a whole
        Record* waits = nullptr; ///< the last one of this id that is not under way yet
        bool isHeld = false;     ///< it has not ended
        bool isInEtcd = false;   ///< or may be, where an answer did not come
    };

    /// What one transaction writes: no id twice.
    struct Batch {
        std::list<Record> records;
        std::vector<TokenId> labelled;
        std::vector<TokenId> forgotten;

        std::size_t size() const { return records.size() + labelled.size() + forgotten.size(); }
    };

    /// Has what can wait for company written with the next record, or soon.
    void writeSoon();
    /// Begins to write what waits, unless something is being written; where nothing waits, the
    /// number of the batch alone, if that is wanted.
    void write(bool evenNothing = false);
    /// Moves as much of what waits to the current batch as one transaction takes.
    void fillBatch();
    /// The records for which there is room, with the forgets that make it.
    void addRecords();
    /// Returns what is to be forgotten next.
    TokenId addForget();
    std::vector<etcd::Operation> buildOperations() const;
    void count(bool failed);
    void finish(const std::string& failure, bool mayBeWritten);
    /// The batch is in etcd.
    void settle(const Batch& finished);
    /// It is not, or may be: what is to be forgotten stays, but for records of which none can be in
    /// etcd. To a batch without records those are added that wait for it.
    void putBack(Batch& finished, bool mayBeWritten);
    void refuse(const Record& record);
    void setInEtcd(Lease& lease, bool isInEtcd);
    void dropIfOver(TokenId id);
    void tell(const std::string& failure);
    static void answer(const std::list<Record>& records, const std::string& failure);
    void goOn();

    const PoolKeys keys;
    boost::asio::io_service& ioService;
    Leadership* leadership = nullptr;
    std::size_t size = 0;
    std::map<TokenId, Lease> leases; ///< held ones, and those that are or may be in etcd
    std::size_t nbInEtcd = 0;        ///< of those
    std::list<Record> waiting;
    Ids labelled; ///< held ones whose label is to be written
    Ids ended;    ///< those that are to be forgotten
    Batch current;
    Alarm alarm;
    bool failing = false;
    std::function<void()> onRecovery = [] {};
    std::chrono::steady_clock::time_point begun; ///< the write that is under way
    JournalFigures figures;
};

} // namespace norvane
