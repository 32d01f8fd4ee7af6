#include "cluster/etcdjournal.h"

#include "cluster/leasetable.h"

#include <iostream>
#include <new>
#include <set>
#include <utility>

namespace norvane {

namespace {

/// The operations that etcd allows in a transaction are 128; one is the number of the batch.
constexpr std::size_t batchLimit = 120;

/// How long forgetting waits for company, if nobody waits for a record meanwhile.
constexpr std::chrono::milliseconds forgetPause(100);

/// After a write that has failed, how soon the next is tried where nobody waits for a record.
constexpr std::chrono::seconds failurePause(1);

const char* const notActive = "this server is not the active one";

} // namespace

EtcdJournal::EtcdJournal(boost::asio::io_service& ioService, const PoolKeys& keys)
    : keys(keys), ioService(ioService), alarm(ioService) {}

void EtcdJournal::begin(Leadership& leadership, std::size_t size) {
    this->leadership = &leadership;
    this->size = size;
}

void EtcdJournal::adopt(const std::vector<LeaseRecord>& adopted) {
    for (const auto& record : adopted) {
        Lease& lease = leases[record.id];
        lease.record = record;
        lease.isHeld = true;
        setInEtcd(lease, true);
    }
}

void EtcdJournal::end() {
    leadership = nullptr;
    alarm.cancel();
    auto unwritten = std::exchange(current, {}).records;
    unwritten.splice(unwritten.end(), waiting);
    leases.clear();
    nbInEtcd = 0;
    labelled.clear();
    ended.clear();
    failing = figures.failing = false; // whoever is active next finds out by itself
    answer(unwritten, notActive);
}

void EtcdJournal::record(const LeaseRecord& record, Handler handler) {
    if (leadership == nullptr) {
        ioService.post([handler = std::move(handler)] { handler(notActive); });
        return;
    }
    LeaseRecord copy = record;
    Lease& lease = leases[record.id];
    waiting.push_back({record.id, std::move(handler)});
    lease.record = std::move(copy);
    lease.waits = &waiting.back();
    lease.isHeld = true;
    try {
        write();
    } catch (const std::bad_alloc&) {
        // It waits all the same, for the next change: whoever calls is not to believe that it does
        // not.
    }
}

void EtcdJournal::label(TokenId id, const std::string& text) {
    const auto lease = leases.find(id);
    if (lease == leases.end() || !lease->second.isHeld)
        return;
    lease->second.record.label = text;
    if (lease->second.waits != nullptr)
        return; // that record will have it
    labelled.push_back(id);
    writeSoon();
}

void EtcdJournal::forget(TokenId id) {
    const auto found = leases.find(id);
    if (found == leases.end() || !found->second.isHeld)
        return;
    Lease& lease = found->second;
    // First what may fail: then the caller tries again.
    if (lease.waits != nullptr)
        lease.waits->hasEnded = true;
    else
        ended.push_back(id);
    lease.isHeld = false;
    labelled.get<1>().erase(id);
    writeSoon();
}

bool EtcdJournal::isBusy() {
    return current.size() != 0 || !waiting.empty() ||
           (!failing && !(ended.empty() && labelled.empty()));
}

void EtcdJournal::writeSoon() {
    // While writing fails it is set already.
    if (!failing && ended.size() + labelled.size() == 1)
        alarm.set(forgetPause, [this] { write(); });
}

void EtcdJournal::write(bool evenNothing) {
    if (leadership == nullptr || leadership->isWriting() || leadership->isResigning())
        return;
    if (current.size() == 0)
        fillBatch();
    if (current.size() == 0 && !evenNothing)
        return;
    begun = std::chrono::steady_clock::now();
    leadership->write(buildOperations(), [this](const std::string& failure, bool mayBeWritten) {
        finish(failure, mayBeWritten);
    });
}

void EtcdJournal::fillBatch() {
    addRecords();
    for (; !labelled.empty() && current.size() < batchLimit; labelled.pop_front())
        current.labelled.push_back(labelled.front());
    while (!ended.empty() && current.size() < batchLimit)
        addForget();
}

void EtcdJournal::addRecords() {
    std::set<TokenId> ids;
    std::size_t nbThen = nbInEtcd;
    while (!waiting.empty()) {
        Record& record = waiting.front();
        Lease& lease = leases.at(record.id);
        const std::size_t nbWithIt = nbThen + (lease.isInEtcd ? 0 : 1);
        const std::size_t needed = nbWithIt > size ? nbWithIt - size : 0;
        // In their order: what comes later may need the room that this one needs.
        if (ids.count(record.id) != 0 || current.size() + needed >= batchLimit ||
            needed + ended.get<1>().count(record.id) > ended.size())
            return;
        ended.get<1>().erase(record.id); // it is replaced
        labelled.get<1>().erase(record.id);
        for (std::size_t room = 0; room < needed; ++room)
            ids.insert(addForget());
        nbThen = nbWithIt - needed;
        ids.insert(record.id);
        if (lease.waits == &record)
            lease.waits = nullptr;
        current.records.splice(current.records.end(), waiting, waiting.begin());
    }
}

TokenId EtcdJournal::addForget() {
    current.forgotten.push_back(ended.front());
    ended.pop_front();
    return current.forgotten.back();
}

std::vector<etcd::Operation> EtcdJournal::buildOperations() const {
    std::vector<etcd::Operation> operations;
    const auto put = [&](TokenId id) {
        operations.push_back(etcd::put(keys.getLease(id), formatRecord(leases.at(id).record)));
    };
    for (const auto& record : current.records)
        put(record.id);
    for (const auto id : current.labelled)
        put(id);
    for (const auto id : current.forgotten)
        operations.push_back(etcd::remove(keys.getLease(id)));
    return operations;
}

void EtcdJournal::count(bool failed) {
    const std::chrono::duration<double> time = std::chrono::steady_clock::now() - begun;
    ++(failed ? figures.failures : figures.writes);
    if (!failed)
        figures.commits.add(time.count());
    figures.failing = failed;
}

void EtcdJournal::finish(const std::string& failure, bool mayBeWritten) {
    count(!failure.empty());
    Batch finished = std::exchange(current, {});
    if (leadership->isLost())
        return answer(finished.records, failure); // end() follows
    try {
        failure.empty() ? settle(finished) : putBack(finished, mayBeWritten);
        tell(failure);
    } catch (const std::bad_alloc&) {
        // Those who wait are answered all the same. The next takeover finds what was not noted.
    }
    answer(finished.records, failure);
    goOn();
}

void EtcdJournal::settle(const Batch& finished) {
    // What needs memory comes last: how many leases are in etcd is known in any case.
    for (const auto& record : finished.records)
        setInEtcd(leases.at(record.id), true);
    for (const auto id : finished.forgotten) {
        setInEtcd(leases.at(id), false);
        dropIfOver(id);
    }
    for (const auto& record : finished.records)
        if (record.hasEnded)
            ended.push_back(record.id);
}

void EtcdJournal::putBack(Batch& finished, bool mayBeWritten) {
    for (const auto& record : finished.records) {
        Lease& lease = leases.at(record.id);
        setInEtcd(lease, lease.isInEtcd || mayBeWritten);
    }
    for (auto id = finished.forgotten.rbegin(); id != finished.forgotten.rend(); ++id)
        ended.push_front(*id);
    for (const auto& record : finished.records)
        refuse(record);
    if (!finished.records.empty())
        return;
    // Those that wait for what was not forgotten do not wait for that to succeed.
    while (!waiting.empty() && finished.records.size() < batchLimit) {
        finished.records.splice(finished.records.end(), waiting, waiting.begin());
        refuse(finished.records.back());
    }
}

void EtcdJournal::refuse(const Record& record) {
    Lease& lease = leases.at(record.id);
    if (lease.waits == &record)
        lease.waits = nullptr;
    if (lease.isInEtcd)
        ended.push_back(record.id);
    else
        ended.get<1>().erase(record.id); // it has ended meanwhile
    if (lease.waits != nullptr)
        return;
    lease.isHeld = false;
    labelled.get<1>().erase(record.id);
    dropIfOver(record.id);
}

void EtcdJournal::setInEtcd(Lease& lease, bool isInEtcd) {
    nbInEtcd += isInEtcd ? 1 : 0;
    nbInEtcd -= std::exchange(lease.isInEtcd, isInEtcd) ? 1 : 0;
}

void EtcdJournal::dropIfOver(TokenId id) {
    const auto lease = leases.find(id);
    if (!lease->second.isInEtcd && !lease->second.isHeld && lease->second.waits == nullptr)
        leases.erase(lease);
}

void EtcdJournal::tell(const std::string& failure) {
    if (failing == !failure.empty())
        return;
    failing = !failing;
    std::cerr << "tokenserver: leases " << (failing ? "cannot be recorded" : "are recorded again")
              << " in etcd" << (failing ? ": " + failure : "") << std::endl;
    if (!failing)
        ioService.post(onRecovery); // without memory whoever asks next hands over
}

void EtcdJournal::answer(const std::list<Record>& records, const std::string& failure) {
    for (const auto& record : records) {
        try {
            record.handler(failure);
        } catch (const std::exception&) {
            // It has ended its session, and the others' handlers are still to come.
        }
    }
}

void EtcdJournal::goOn() {
    const std::size_t nbLater = ended.size() + labelled.size();
    if (failing)
        alarm.set(failurePause, [this] { write(true); });
    else if (nbLater != 0)
        alarm.set(forgetPause, [this] { write(); });
    else
        alarm.cancel();
    if (!waiting.empty() || (!failing && nbLater >= batchLimit))
        write();
}

} // namespace norvane
