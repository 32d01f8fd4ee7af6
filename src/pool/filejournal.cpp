#include "pool/filejournal.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/thread/lock_guard.hpp>
#include <iostream>
#include <utility>

namespace norvane {

namespace {

/// How long what could not be forgotten waits for the next attempt, if nothing else is written.
const boost::posix_time::seconds retryPause(1);

std::string utcNow() {
    using boost::posix_time::second_clock;
    return to_iso_extended_string(second_clock::universal_time()) + "Z";
}

/// On the event loop.
void call(const std::vector<Journal::Handler>& handlers, const std::string& failure) {
    for (const auto& handler : handlers) {
        try {
            handler(failure);
        } catch (const std::exception&) {
            // It has ended its session, and the others' handlers are still to come.
        }
    }
}

} // namespace

FileJournal::FileJournal(const std::string& fileName, boost::asio::io_service& ioService)
    : fileName(fileName), ioService(ioService), file(fileName), recovered(file.read()),
      writer([this] { run(); }) {}

FileJournal::~FileJournal() {
    {
        const boost::lock_guard<boost::mutex> lock(mutex);
        ending = true;
    }
    changed.notify_one();
    writer.join();
}

void FileJournal::record(TokenId id, const std::string& address, Handler handler) {
    {
        const boost::lock_guard<boost::mutex> lock(mutex);
        waiting.handlers.push_back(std::move(handler));
        waiting.changes[id] = LeaseRecord{address, utcNow()};
        retries = false;
    }
    changed.notify_one();
}

void FileJournal::forget(TokenId id) {
    {
        const boost::lock_guard<boost::mutex> lock(mutex);
        waiting.changes[id] = std::nullopt;
        retries = false;
    }
    changed.notify_one();
}

void FileJournal::run() {
    while (auto batch = next()) {
        const std::string failure = write(*batch);
        // Forgetting what is not there any more writes nothing, and so shows nothing.
        if (!failure.empty() || !batch->handlers.empty())
            tell(failure);
        if (!failure.empty())
            keepForgotten(batch->changes);
        if (!batch->handlers.empty())
            ioService.post(
                [handlers = std::move(batch->handlers), failure] { call(handlers, failure); });
    }
}

std::optional<FileJournal::Batch> FileJournal::next() {
    boost::unique_lock<boost::mutex> lock(mutex);
    while (waiting.changes.empty() && !ending)
        changed.wait(lock);
    if (retries && !ending)
        changed.timed_wait(lock, retryPause);
    if (ending && (retries || waiting.changes.empty()))
        return std::nullopt;
    retries = false;
    return std::exchange(waiting, {});
}

std::string FileJournal::write(const Batch& batch) {
    try {
        file.write(batch.changes);
        return "";
    } catch (const std::exception& failure) {
        return failure.what();
    }
}

void FileJournal::keepForgotten(const LeaseChanges& changes) {
    const boost::lock_guard<boost::mutex> lock(mutex);
    retries = waiting.changes.empty();
    for (const auto& [id, record] : changes)
        if (!record)
            waiting.changes.emplace(id, std::nullopt); // unless it has been leased anew
}

void FileJournal::tell(const std::string& failure) {
    if (failing == !failure.empty())
        return;
    failing = !failing;
    std::cerr << "tokenserver: leases " << (failing ? "cannot be recorded" : "are recorded again")
              << " in [" << fileName << "]" << (failing ? ": " + failure : "") << std::endl;
}

} // namespace norvane
