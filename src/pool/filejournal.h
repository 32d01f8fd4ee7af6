#pragma once

#include "pool/journal.h"
#include "pool/leasefile.h"

#include <boost/asio/io_service.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <list>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace norvane {

/// A journal in a LeaseFile. A thread of its own writes all that waits in one transaction, then
/// what has come meanwhile in the next: a record is durable after two of the disk's flushes,
/// however many wait. What is forgotten, and a label, waits for the next record, or for 0.1
/// seconds: a token given back just before a crash may be held again until its lease lapses.
///
/// When writing begins to fail a line on standard error says so, and another when it works again:
/// each second a write is tried then.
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
    JournalFigures getFigures() override;
    bool isFailing() override { return failing; }
    void setRecoveryHandler(std::function<void()> handler) override {
        onRecovery = std::move(handler);
    }

private:
    /// What one transaction writes, and who waits for it. The writer passes it on to the event
    /// loop, and allocates no memory for that: there may be none.
    struct Batch {
        LeaseChanges changes;
        std::vector<Handler> handlers;
        std::size_t nbCalled = 0; ///< of the handlers
        std::string failure;      ///< why it could not be written
    };

    /// The batch that takes what comes now; under the mutex.
    Batch& getWaiting();
    /// Lets the writer know of the first change in it, which can wait for company.
    void tellOfFirst(const LeaseChanges& waitingChanges);

    // The writer.
    void run();
    /// Waits for something to write, and makes it the current batch; false at the end.
    bool fetch();
    bool awaitWork(boost::unique_lock<boost::mutex>& lock);
    /// Has an empty batch wait, which shows whether the file takes records again.
    void addTrial();
    void tidy(boost::unique_lock<boost::mutex>& lock);
    /// Writes the current batch. If that fails nothing of it is kept but what has ended: a record
    /// is refused then, and a label is lost.
    void write();
    void count(double seconds, bool failed);
    /// Hands the current batch back to the event loop.
    void finish();

    // On the event loop.
    /// Calls some of the handlers of what is done, the others in further turns.
    void deliver();
    /// How many of them in this turn; provides for the further ones.
    std::size_t getShare();
    void callNext(Batch& batch);
    void tell(const std::string& failure);

    const std::string fileName;
    boost::asio::io_service& ioService;
    LeaseFile file; ///< the writer's once it runs

    // The event loop's.
    std::function<void()> onRecovery;
    std::list<Batch> delivering;
    bool restIsPosted = false;
    bool failing = false; ///< as far as handlers have been called

    // The writer's.
    std::list<Batch> current;      ///< one, or none
    std::set<TokenId> unforgotten; ///< what should have gone with a batch that failed
    bool hasFailed = false;        ///< the last write
    bool untidy = true;

    boost::mutex mutex; ///< for what follows
    boost::condition_variable changed;
    std::list<Batch> waiting; ///< one, or none
    bool writing = false;
    std::list<Batch> done;
    JournalFigures figures;
    bool ending = false;
    boost::thread writer; ///< last: it uses all of the above
};

} // namespace norvane
