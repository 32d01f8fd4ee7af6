#include "pool/filejournal.h"

#include <algorithm>
#include <boost/thread/lock_guard.hpp>
#include <chrono>
#include <iostream>
#include <iterator>
#include <new>
#include <utility>

namespace norvane {

using Lock = boost::lock_guard<boost::mutex>;

namespace {

/// How long forgetting waits for company, if nobody waits for a record meanwhile: a client that
/// gives back a token and takes another waits for one flush then, not for two.
const boost::posix_time::milliseconds forgetPause(100);

/// How long nothing must have happened before the file is tidied, or a write is tried after one
/// that has failed.
const boost::posix_time::seconds idlePause(1);

/// How long the writer waits for memory before it tries again to hand a batch back.
const boost::posix_time::milliseconds memoryPause(10);

/// How many handlers are called in a turn of the event loop: the others are not to wait for more.
constexpr std::size_t burst = 25;

} // namespace

FileJournal::FileJournal(const std::string& fileName, boost::asio::io_service& ioService)
    : fileName(fileName), ioService(ioService), file(fileName), writer([this] { run(); }) {}

FileJournal::~FileJournal() {
    {
        const Lock lock(mutex);
        ending = true;
    }
    changed.notify_one();
    writer.join();
}

void FileJournal::record(const LeaseRecord& lease, Handler handler) {
    const Lock lock(mutex);
    auto& batch = getWaiting();
    auto& handlers = batch.handlers;
    // First what may fail: no record without its handler, and no handler without its record.
    if (handlers.size() == handlers.capacity())
        handlers.reserve(std::max<std::size_t>(16, 2 * handlers.size()));
    batch.changes.leases.insert_or_assign(lease.id, LeaseChange(lease));
    handlers.push_back(std::move(handler));
    if (handlers.size() == 1)
        changed.notify_one();
}

void FileJournal::label(TokenId id, const std::string& text) {
    const Lock lock(mutex);
    auto& changes = getWaiting().changes;
    const auto change = changes.leases.find(id);
    auto* const record =
        change != changes.leases.end() ? std::get_if<LeaseRecord>(&change->second) : nullptr;
    if (record != nullptr)
        record->label = text;
    else
        changes.leases.insert_or_assign(id, LeaseChange(text));
    tellOfFirst(changes);
}

void FileJournal::forget(TokenId id) {
    const Lock lock(mutex);
    auto& changes = getWaiting().changes;
    changes.ended.insert(id);
    changes.leases.erase(id);
    tellOfFirst(changes);
}

void FileJournal::tellOfFirst(const LeaseChanges& waitingChanges) {
    if (waitingChanges.ended.size() + waitingChanges.leases.size() == 1)
        changed.notify_one();
}

bool FileJournal::isBusy() {
    const Lock lock(mutex);
    return !waiting.empty() || writing || !done.empty() || !delivering.empty();
}

JournalFigures FileJournal::getFigures() {
    const Lock lock(mutex);
    return figures;
}

FileJournal::Batch& FileJournal::getWaiting() {
    if (waiting.empty())
        waiting.emplace_back();
    return waiting.front();
}

void FileJournal::run() {
    while (fetch()) {
        write();
        finish();
    }
}

bool FileJournal::fetch() {
    boost::unique_lock<boost::mutex> lock(mutex);
    if (!awaitWork(lock))
        return false;
    changed.timed_wait(lock, forgetPause, [this] {
        return ending || (!waiting.empty() && !waiting.front().handlers.empty());
    });
    current.splice(current.end(), waiting);
    writing = true;
    return true;
}

bool FileJournal::awaitWork(boost::unique_lock<boost::mutex>& lock) {
    while (waiting.empty()) {
        if (ending)
            return false;
        if (!untidy && !hasFailed) {
            changed.wait(lock);
        } else if (!changed.timed_wait(lock, idlePause) && waiting.empty() && !ending) {
            hasFailed ? addTrial() : tidy(lock);
        }
    }
    return true;
}

void FileJournal::addTrial() {
    try {
        getWaiting();
    } catch (const std::bad_alloc&) {
        // The next one comes in a second.
    }
}

void FileJournal::tidy(boost::unique_lock<boost::mutex>& lock) {
    lock.unlock();
    file.tidy();
    untidy = false;
    lock.lock();
}

void FileJournal::write() {
    std::string failure;
    LeaseChanges& changes = current.front().changes;
    changes.ended.merge(unforgotten);
    const auto begin = std::chrono::steady_clock::now();
    try {
        try {
            file.write(changes);
            untidy = true;
        } catch (const std::exception& error) {
            failure = error.what();
        }
    } catch (const std::bad_alloc&) {
        failure = "out of memory"; // short enough to need none
    }
    const std::chrono::duration<double> time = std::chrono::steady_clock::now() - begin;
    hasFailed = !failure.empty();
    if (hasFailed)
        unforgotten.swap(changes.ended);
    else
        unforgotten.clear();
    changes.ended.clear();
    changes.leases.clear();
    count(time.count(), hasFailed);
    current.front().failure.swap(failure);
}

void FileJournal::count(double seconds, bool failed) {
    const Lock lock(mutex);
    ++(failed ? figures.failures : figures.writes);
    if (!failed)
        figures.commits.add(seconds);
    figures.failing = failed;
}

void FileJournal::finish() {
    bool posted = false;
    {
        const Lock lock(mutex);
        done.splice(done.end(), current);
        writing = false;
    }
    while (!posted) {
        try {
            ioService.post([this] { deliver(); });
            posted = true;
        } catch (const std::bad_alloc&) {
            // Others will give memory back; those who wait do so a little longer.
            boost::unique_lock<boost::mutex> lock(mutex);
            posted = changed.timed_wait(lock, memoryPause, [this] { return ending; });
        }
    }
}

void FileJournal::deliver() {
    {
        const Lock lock(mutex);
        delivering.splice(delivering.end(), done);
    }
    for (std::size_t left = getShare(); !delivering.empty();) {
        Batch& batch = delivering.front();
        if (batch.nbCalled == 0)
            tell(batch.failure);
        for (; batch.nbCalled < batch.handlers.size() && left > 0; --left)
            callNext(batch);
        if (batch.nbCalled < batch.handlers.size())
            return;
        delivering.pop_front();
    }
}

std::size_t FileJournal::getShare() {
    std::size_t nbLeft = 0;
    for (const auto& batch : delivering)
        nbLeft += batch.handlers.size() - batch.nbCalled;
    if (nbLeft <= burst || restIsPosted)
        return burst;
    try {
        ioService.post([this] {
            restIsPosted = false;
            deliver();
        });
        restIsPosted = true;
        return burst;
    } catch (const std::bad_alloc&) {
        return nbLeft; // others wait rather than these for ever
    }
}

void FileJournal::callNext(Batch& batch) {
    // It goes with the call: what it owns takes time to end, too.
    const Handler handler = std::move(batch.handlers[batch.nbCalled++]);
    try {
        handler(batch.failure);
    } catch (const std::exception&) {
        // It has ended its session, and the others' handlers are still to come.
    }
}

void FileJournal::tell(const std::string& failure) {
    if (failing == !failure.empty())
        return;
    failing = !failing;
    std::cerr << "tokenserver: leases " << (failing ? "cannot be recorded" : "are recorded again")
              << " in [" << fileName << "]" << (failing ? ": " + failure : "") << std::endl;
    if (failing || !onRecovery)
        return;
    try {
        ioService.post(onRecovery);
    } catch (const std::bad_alloc&) {
        // Whoever asks next hands over.
    }
}

} // namespace norvane
