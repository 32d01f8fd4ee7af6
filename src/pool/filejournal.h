#pragma once

#include "pool/journal.h"
#include "pool/leasefile.h"

#include <boost/asio/io_service.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <list>
#include <vector>

namespace norvane {

/// A journal in a LeaseFile. A thread of its own writes all that waits in one transaction, then
/// what has come meanwhile in the next: a record is durable after two of the disk's flushes,
/// however many wait. What is forgotten, and a label, waits for the next record, or for 0.1
/// seconds: a token given back just before a crash may be held again until its lease lapses.
///
/// When writing begins to fail, and when it works again, a line on standard error says so.
class FileJournal : public Journal {
public:
    /// Throws what LeaseFile throws. Handlers are called on the event loop.
    FileJournal(const std::string& fileName, boost::asio::io_service& ioService);
    /// Writes what waits, once, however long that takes. The event loop must not run any more.
    ~FileJournal() override;

    /// The leases that the file had when it was opened; none when called again.
    std::vector<LeaseRecord> takeRecovered() { return file.takeRecovered(); }

    void record(const LeaseRecord& lease, Handler handler) override;
    void label(TokenId id, const std::string& text) override;
    void forget(TokenId id) override;
    bool isBusy() override;
    bool isFailing() override { return failing; }
    void setRecoveryHandler(std::function<void()> handler) override {
        onRecovery = std::move(handler);
    }
    JournalFigures getFigures() override;

private:
    /// What one transaction writes, and who waits for it. Made and destroyed on the event loop; the
    /// writer passes it on, and allocates no memory for that: there may be none.
    struct Batch {
        LeaseChanges changes;
        std::vector<Handler> handlers;
        std::string failure; ///< why it could not be written
    };

    /// The batch that takes what comes now; under the mutex.
    Batch& getWaiting();
    /// Adds to that what can wait for company.
    void addLater(TokenId id, LeaseChange change);

    // The writer.
    void run();
    /// Waits for something to write, and makes it the current batch; false at the end.
    bool fetch();
    bool awaitWork(boost::unique_lock<boost::mutex>& lock);
    void write();
    /// Counts a write, and keeps what is left of its changes for the next one.
    void count(double seconds, bool failed);
    /// Hands the current batch back to the event loop.
    void finish();

    /// Calls the handlers of what is done; on the event loop.
    void deliver();
    void tell(const std::string& failure);

    const std::string fileName;
    boost::asio::io_service& ioService;
    LeaseFile file;       ///< the writer's once it runs
    bool failing = false; ///< the event loop's
    std::function<void()> onRecovery = [] {};

    // The writer's.
    std::list<Batch> current; ///< one, or none
    LeaseChanges changes;     ///< what it writes
    bool untidy = true;

    boost::mutex mutex; ///< for what follows
    boost::condition_variable changed;
    std::list<Batch> waiting; ///< one, or none
    LeaseChanges unforgotten; ///< what a batch that failed should have forgotten
    bool writing = false;
    std::list<Batch> done;
    JournalFigures figures;
    bool ending = false;
    boost::thread writer; ///< last: it uses all of the above
};

} // namespace norvane
