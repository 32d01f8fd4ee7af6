#pragma once

#include "admin/event.h"

#include <boost/core/noncopyable.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace norvane {

/// Events in a file, a JSON object a line. A thread of its own writes them, within a tenth of a
/// second; whoever adds one never waits. Lines that cannot be written, or that come while too many
/// wait, are lost and counted. When that begins, and when it is over, a line on standard error says
/// so.
class EventFile : boost::noncopyable {
public:
    /// Opens the file, or makes it. Throws TokenException if that cannot be, or if it is a pipe.
    explicit EventFile(const std::string& name);
    /// Writes what waits.
    ~EventFile();

    void add(const Event& event);
    /// Opens the file anew, which may have been moved: what is added from now on goes there. If it
    /// cannot be opened the one of before is written on.
    void reopen();
    std::uint64_t getNbLost();
    /// Whether anything waits to be written.
    bool isBusy();

private:
    int open() const;
    void run();
    /// Waits for something to do; false at the end.
    bool fetch();
    void openAnew();
    void write();
    void writeLines(std::string_view lines);
    void tell(int error);

    const std::string name;
    int descriptor;

    // The writer's.
    std::deque<Event> current;
    bool reopens = false;
    bool overflown = false;
    bool amidLine = false; ///< the last line could not be written whole
    bool losing = false;

    boost::mutex mutex; ///< for what follows
    boost::condition_variable changed;
    std::deque<Event> waiting;
    bool reopening = false;
    bool overflows = false; ///< too many have waited
    bool writing = false;
    bool ending = false;
    std::uint64_t nbLost = 0;
    boost::thread writer; ///< last: it uses all of the above
};

} // namespace norvane
