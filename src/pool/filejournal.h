#pragma once

#include "pool/journal.h"
#include "pool/leasefile.h"

#include <boost/asio/io_service.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <vector>

namespace norvane {

/// A journal in a LeaseFile. A thread of its own writes all that waits in one transaction, then
/// what has come meanwhile in the next: a record is durable after two of the disk's flushes at
/// most, however many wait.
///
/// When writing begins to fail, and when it works again, a line on standard error says so.
class FileJournal : public Journal {
public:
    /// Throws what LeaseFile throws. The event loop, on which handlers are called, must outlive it.
    FileJournal(const std::string& fileName, boost::asio::io_service& ioService);
    /// Writes what waits, once; handlers are not called any more.
    ~FileJournal() override;

    /// The leases that the file had when it was opened.
    const std::vector<TokenId>& getRecovered() const { return recovered; }

    void record(TokenId id, const std::string& address, Handler handler) override;
    void forget(TokenId id) override;

private:
    /// What one transaction writes, and who waits for it.
    struct Batch {
        LeaseChanges changes;
        std::vector<Handler> handlers;
    };

    void run();
    /// The batch that waits, when there is one; nothing at the end.
    std::optional<Batch> next();
    /// Why the batch could not be written; empty if it was.
    std::string write(const Batch& batch);
    /// Puts what a failed batch should have forgotten back among what waits.
    void keepForgotten(const LeaseChanges& changes);
    void tell(const std::string& failure);

    const std::string fileName;
    boost::asio::io_service& ioService;
    LeaseFile file; ///< the writer's once it runs
    const std::vector<TokenId> recovered;
    bool failing = false; ///< the writer's

    boost::mutex mutex; ///< for what follows
    boost::condition_variable changed;
    Batch waiting;
    bool retries = false; ///< whether all that waits is what could not be forgotten before
    bool ending = false;
    boost::thread writer; ///< last: it uses all of the above
};

} // namespace norvane
