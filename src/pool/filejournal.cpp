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

/// How long nothing must have happened before the file is tidied, or what could not be forgotten is
/// tried again.
const boost::posix_time::seconds idlePause(1);

/// How long the writer waits for memory before it tries again to hand a batch back.
const boost::posix_time::milliseconds memoryPause(10);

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
    batch.changes[lease.id] = lease;
    handlers.push_back(std::move(handler));
    if (handlers.size() == 1)
        changed.notify_one();
}

void FileJournal::label(TokenId id, const std::string& text) {
    const Lock lock(mutex);
    auto& changes = getWaiting().changes;
    const auto change = changes.find(id);
    if (change == changes.end())
        return addLater(id, text);
    if (auto* const record = std::get_if<LeaseRecord>(&change->second))
        record->label = text;
    else if (!isToGo(change->second))
        change->second = text;
}

void FileJournal::forget(TokenId id) {
    const Lock lock(mutex);
    addLater(id, {});
}

void FileJournal::addLater(TokenId id, LeaseChange change) {
    auto& batch = getWaiting();
    batch.changes[id] = std::move(change);
    if (batch.changes.size() == 1)
        changed.notify_one();
}

bool FileJournal::isBusy() {
    const Lock lock(mutex);
    return !waiting.empty() || writing || !done.empty();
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
    if (!current.empty())
        changes.swap(current.front().changes);
    changes.merge(unforgotten); // but for what has been leased anew
    unforgotten.clear();
    writing = true;
    return true;
}

bool FileJournal::awaitWork(boost::unique_lock<boost::mutex>& lock) {
    while (waiting.empty()) {
        if (ending)
            return false;
        if (!untidy && unforgotten.empty()) {
            changed.wait(lock);
        } else if (!changed.timed_wait(lock, idlePause) && waiting.empty() && !ending) {
            if (!unforgotten.empty())
                return true;
            lock.unlock();
            file.tidy();
            untidy = false;
            lock.lock();
        }
    }
    return true;
}

void FileJournal::write() {
    std::string failure;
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
    if (failure.empty())
        changes.clear();
    // What was to be recorded is not, and is forgotten with the rest: when that succeeds, recording
    // does again.
    for (auto& change : changes)
        change.second = LeaseChange();
    count(time.count(), !failure.empty());
    changes.clear();
    if (!current.empty())
        current.front().failure.swap(failure);
}

void FileJournal::count(double seconds, bool failed) {
    const Lock lock(mutex);
    unforgotten.merge(changes);
    ++(failed ? figures.failures : figures.writes);
    if (!failed)
        figures.commits.add(seconds);
    figures.failing = failed;
}

void FileJournal::finish() {
    bool posted = false;
    {
        const Lock lock(mutex);
        posted = current.empty();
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
    std::list<Batch> delivered;
    {
        const Lock lock(mutex);
        delivered.swap(done);
    }
    for (const auto& batch : delivered) {
        // Forgetting what is not there any more writes nothing, and so shows nothing.
        if (!batch.failure.empty() || !batch.handlers.empty())
            tell(batch.failure);
        for (const auto& handler : batch.handlers) {
            try {
                handler(batch.failure);
            } catch (const std::exception&) {
                // It has ended its session, and the others' handlers are still to come.
            }
        }
    }
}

void FileJournal::tell(const std::string& failure) {
    if (failing == !failure.empty())
        return;
    failing = !failing;
    if (!failing)
        ioService.post(onRecovery);
    std::cerr << "tokenserver: leases " << (failing ? "cannot be recorded" : "are recorded again")
              << " in [" << fileName << "]" << (failing ? ": " + failure : "") << std::endl;
}

} // namespace norvane
