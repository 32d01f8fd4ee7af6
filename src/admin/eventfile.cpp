#include "admin/eventfile.h"

#include "base/tokenexception.h"

#include <algorithm>
#include <boost/thread/lock_guard.hpp>
#include <cerrno>
#include <fcntl.h>
#include <iostream>
#include <new>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace norvane {

using Lock = boost::lock_guard<boost::mutex>;

namespace {

/// The most events that wait: all leases of the largest pool may lapse at once, and be taken again.
constexpr std::size_t longestQueue = 131070;

/// How long an event waits for company, so that the writer does not wake for each.
const boost::posix_time::milliseconds gatherPause(100);

/// In bytes: how much is written at once.
constexpr std::size_t writeSize = 65536;

} // namespace

EventFile::EventFile(const std::string& name) : name(name), descriptor(open()) {
    if (descriptor < 0)
        throw TokenException(__FILE__, __LINE__, __func__,
                             "Cannot open the event log [" + name +
                                 "]: " + std::generic_category().message(errno));
    writer = boost::thread([this] { run(); });
}

EventFile::~EventFile() {
    {
        const Lock lock(mutex);
        ending = true;
    }
    changed.notify_one();
    writer.join();
    close(descriptor);
}

int EventFile::open() const {
    // The ids in it are not everybody's business.
    const int opened =
        ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
    struct stat status {};
    if (opened < 0 || fstat(opened, &status) != 0)
        return opened;
    if (S_ISREG(status.st_mode) || S_ISCHR(status.st_mode))
        return opened;
    // A pipe would end the server with its reader, or hold it up.
    close(opened);
    errno = ENOTSUP;
    return -1;
}

void EventFile::add(const Event& event) {
    const Lock lock(mutex);
    try {
        if (waiting.size() < longestQueue)
            waiting.push_back(event);
        else
            ++nbLost, overflows = true;
    } catch (const std::bad_alloc&) {
        ++nbLost;
    }
    if (waiting.size() == 1)
        changed.notify_one();
}

void EventFile::reopen() {
    const Lock lock(mutex);
    reopening = true;
    changed.notify_one();
}

std::uint64_t EventFile::getNbLost() {
    const Lock lock(mutex);
    return nbLost;
}

bool EventFile::isBusy() {
    const Lock lock(mutex);
    return !waiting.empty() || writing;
}

void EventFile::run() {
    while (fetch()) {
        if (std::exchange(reopens, false))
            openAnew();
        if (std::exchange(overflown, false))
            std::cerr << "tokenserver: events are lost that come too fast for [" << name << "]"
                      << std::endl;
        write();
    }
}

bool EventFile::fetch() {
    boost::unique_lock<boost::mutex> lock(mutex);
    writing = false;
    changed.wait(lock, [this] { return ending || reopening || !waiting.empty(); });
    changed.timed_wait(lock, gatherPause, [this] { return ending || reopening; });
    if (ending && waiting.empty())
        return false;
    current.swap(waiting);
    writing = true;
    // What is in the queue already may go to the new file as well.
    reopens = std::exchange(reopening, false);
    overflown = std::exchange(overflows, false);
    return true;
}

void EventFile::openAnew() {
    const int opened = open();
    if (opened < 0)
        return tell(errno);
    close(std::exchange(descriptor, opened));
    amidLine = false;
}

void EventFile::write() {
    std::string lines;
    for (auto event = current.begin(); event != current.end();) {
        try {
            JsonWriter json(lines);
            addEvent(json, *event);
            lines += '\n';
        } catch (const std::bad_alloc&) {
            const Lock lock(mutex);
            ++nbLost;
        }
        if (++event == current.end() || lines.size() >= writeSize) {
            writeLines(lines);
            lines.clear();
        }
    }
    current.clear();
}

void EventFile::writeLines(std::string_view lines) {
    std::string_view rest = lines;
    int error = 0;
    while (!rest.empty() && error == 0) {
        // What was written of a line that was lost gets an end of its own.
        const std::string_view next = amidLine ? "\n" : rest;
        const ssize_t size = ::write(descriptor, next.data(), next.size());
        if (size < 0)
            error = errno == EINTR ? 0 : errno;
        else if (!std::exchange(amidLine, false))
            rest.remove_prefix(static_cast<std::size_t>(size));
    }
    if (!rest.empty() && rest.size() < lines.size())
        amidLine = lines[lines.size() - rest.size() - 1] != '\n';
    // Who sees that some are lost has been told why.
    tell(error);
    const Lock lock(mutex);
    nbLost += static_cast<std::uint64_t>(std::count(rest.begin(), rest.end(), '\n'));
}

void EventFile::tell(int error) {
    if (losing == (error != 0))
        return;
    losing = !losing;
    std::cerr << "tokenserver: events "
              << (losing ? "cannot be written to" : "are written again to") << " [" << name << "]"
              << (losing ? ": " + std::generic_category().message(error) : "") << std::endl;
}

} // namespace norvane
