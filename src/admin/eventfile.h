#pragma once

#include "admin/event.h"
#include "admin/eventsums.h"

#include <boost/core/noncopyable.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace norvane {

/// Events in a file, a JSON object a line, or one for many as EventSums has it. A thread of its own
/// writes them, within a tenth of a second; whoever adds one never waits. Events that cannot be
/// written, or that come while too many wait, or while less than 64 MiB of the disk are free and
/// from then on until there are 128, are lost and counted. When that begins, and when it is over, a
/// line on standard error says so.
class EventFile : boost::noncopyable {
public:
    /// What it asks the machine for, on the writer's thread.
    struct Outside {
        Clock clock = bootTime;
        /// In bytes, on the disk of the file with the descriptor.
        std::function<std::uint64_t(int descriptor)> getFree = getFreeSpace;
    };

    /// Opens the file, or makes it. Throws TokenException if that cannot be, or if it is a pipe.
    explicit EventFile(const std::string& name, Outside outside);
    explicit EventFile(const std::string& name);
    /// Writes what waits.
    ~EventFile();

    void add(const Event& event);
    /// Opens the file anew, which may have been moved: what is added from now on goes there. If it
    /// cannot be opened that is tried again each second. Meanwhile the one of before is written on,
    /// and all that counts as lost: whoever has moved it may be done with it.
    void reopen();
    /// From now on nothing waits to be added up.
    void hurry();
    std::uint64_t getNbLost();
    /// Whether anything waits to be written.
    bool isBusy();

private:
    static std::uint64_t getFreeSpace(int descriptor);
    int open() const;
    void run();
    /// Waits for something to do; false at the end.
    bool fetch();
    void openAnew();
    void write();
    /// Has what is appended, which stands for so many events, be written next.
    template <typename Append>
    void addLine(std::uint64_t nbEvents, Append append);
    void writeLines();
    /// Whether the disk has room.
    bool lookForRoom();
    void lose(std::uint64_t nbEvents);
    void tell();

    const std::string name;
    const Outside outside;
    int descriptor;

    // The writer's.
    std::deque<Event> current;
    EventSums sums;
    std::string lines;
    std::vector<std::uint64_t> weights; ///< how many events each line stands for
    bool hasRoom = true;
    int openError = 0;  ///< of opening it anew
    int writeError = 0; ///< of the last lines
    Time nextOpening;   ///< where that is to be tried again
    bool reopens = false;
    bool hurries = false;
    bool overflown = false;
    bool amidLine = false; ///< the last line could not be written whole
    bool losing = false;

    boost::mutex mutex; ///< for what follows
    boost::condition_variable changed;
    std::deque<Event> waiting;
    bool reopening = false;
    bool hurrying = false;
    bool flushing = false;  ///< what has been added up until then waits
    bool overflows = false; ///< too many have waited
    bool writing = false;
    bool ending = false;
    std::uint64_t nbLost = 0;
    boost::thread writer; ///< last: it uses all of the above
};

} // namespace norvane
