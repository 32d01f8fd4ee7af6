#include "cluster/etcdjournal.h"

#include "cluster/leasetable.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <iterator>
#include <utility>

namespace norvane {

namespace {

/// The operations that etcd allows in a transaction are 128; one is the number of the batch.
constexpr std::size_t batchLimit = 120;

/// How long forgetting waits for company, if nobody waits for a record meanwhile.
constexpr std::chrono::milliseconds forgetPause(100);

/// How long what etcd has refused to forget waits, likewise.
constexpr std::chrono::seconds failurePause(1);

const char* const notActive = "this server is not the active one";

} // namespace

EtcdJournal::EtcdJournal(boost::asio::io_service& ioService, const PoolKeys& keys)
    : keys(keys), ioService(ioService), forgetAlarm(ioService) {}

void EtcdJournal::begin(Leadership& leadership) {
    this->leadership = &leadership;
    records.clear();
    failing = false;
}

void EtcdJournal::adopt(const std::vector<LeaseRecord>& leases) {
    for (const auto& lease : leases)
        records[lease.id] = lease;
}

void EtcdJournal::end() {
    leadership = nullptr;
    forgetAlarm.cancel();
    std::move(waiting.begin(), waiting.end(), std::back_inserter(current));
    waiting.clear();
    labelling.clear();
    nbRecords = 0;
    finish(notActive);
}

void EtcdJournal::record(const LeaseRecord& lease, Handler handler) {
    if (leadership == nullptr) {
        ioService.post([handler = std::move(handler)] { handler(notActive); });
        return;
    }
    records[lease.id] = lease;
    waiting.push_back({lease.id, formatRecord(lease), std::move(handler)});
    ++nbRecords;
    write();
}

void EtcdJournal::label(TokenId id, const std::string& text) {
    const auto lease = records.find(id);
    if (leadership == nullptr || lease == records.end())
        return;
    lease->second.label = text;
    // Once, however often it changes until then.
    if (labelling.insert(id).second)
        addLater({id, "", {}});
}

void EtcdJournal::forget(TokenId id) {
    if (leadership == nullptr)
        return; // the record is the next active server's
    records.erase(id);
    addLater({id, {}, {}});
}

void EtcdJournal::addLater(Change change) {
    waiting.push_back(std::move(change));
    if (waiting.size() == 1)
        forgetAlarm.set(forgetPause, [this] { write(); });
}

void EtcdJournal::write() {
    if (leadership == nullptr || leadership->isWriting() || waiting.empty())
        return;
    fillBatch();
    begun = std::chrono::steady_clock::now();
    leadership->write(buildOperations(), [this](const std::string& failure) {
        count(!failure.empty());
        finish(failure);
    });
}

void EtcdJournal::count(bool failed) {
    const std::chrono::duration<double> time = std::chrono::steady_clock::now() - begun;
    ++(failed ? figures.failures : figures.writes);
    if (!failed)
        figures.commits.add(time.count());
    figures.failing = failed;
}

void EtcdJournal::fillBatch() {
    std::set<TokenId> ids;
    // In their order, and no key twice in a transaction.
    while (!waiting.empty() && current.size() < batchLimit &&
           ids.insert(waiting.front().id).second) {
        if (waiting.front().handler)
            --nbRecords;
        else if (waiting.front().record)
            fillLabelled(waiting.front());
        current.push_back(std::move(waiting.front()));
        waiting.pop_front();
    }
}

void EtcdJournal::fillLabelled(Change& change) {
    labelling.erase(change.id);
    const auto lease = records.find(change.id);
    if (lease != records.end())
        change.record = formatRecord(lease->second);
    else
        change.record.reset(); // it has ended since
}

std::vector<etcd::Operation> EtcdJournal::buildOperations() const {
    std::vector<etcd::Operation> operations;
    for (const auto& change : current) {
        const std::string key = keys.getLease(change.id);
        operations.push_back(change.record ? etcd::put(key, *change.record) : etcd::remove(key));
    }
    return operations;
}

void EtcdJournal::finish(const std::string& failure) {
    auto finished = std::exchange(current, {});
    if (leadership != nullptr && !leadership->isLost()) {
        tell(failure);
        if (!failure.empty())
            failAll(finished);
    }
    for (const auto& change : finished) {
        try {
            if (change.handler && !failure.empty())
                records.erase(change.id);
            if (change.handler)
                change.handler(failure);
        } catch (const std::exception&) {
            // It has ended its session, and the others' handlers are still to come.
        }
    }
    if (nbRecords > 0 || (failure.empty() && waiting.size() >= batchLimit))
        write();
    else if (!waiting.empty())
        forgetAlarm.set(failure.empty() ? forgetPause : failurePause, [this] { write(); });
}

void EtcdJournal::failAll(std::vector<Change>& finished) {
    std::move(waiting.begin(), waiting.end(), std::back_inserter(finished));
    waiting.clear();
    nbRecords = 0;
    labelling.clear();
    // A record that was refused is forgotten with the rest: when that succeeds, recording does
    // again.
    for (const auto& change : finished)
        if (!change.record || change.handler)
            waiting.push_back({change.id, {}, {}});
}

void EtcdJournal::tell(const std::string& failure) {
    if (failing == !failure.empty())
        return;
    failing = !failing;
    std::cerr << "tokenserver: leases " << (failing ? "cannot be recorded" : "are recorded again")
              << " in etcd" << (failing ? ": " + failure : "") << std::endl;
    if (!failing && onRecovery)
        ioService.post(onRecovery);
}

} // namespace norvane
