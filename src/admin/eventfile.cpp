#include "admin/eventfile.h"

#include "base/tokenexception.h"

#include <algorithm>
#include <boost/thread/lock_guard.hpp>
#include <cerrno>
#include <fcntl.h>
#include <iostream>
#include <new>
#include <numeric>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

/// How often what has to be done later is looked for.
const boost::posix_time::seconds lookInterval(1);

/// In bytes, of the disk: below the one it is full, above the other no more.
constexpr std::uint64_t leastFree = 64 << 20;
constexpr std::uint64_t enoughFree = 128 << 20;

} // namespace

EventFile::EventFile(const std::string& name) : EventFile(name, Outside()) {}

EventFile::EventFile(const std::string& name, Outside outside)
    : name(name), outside(std::move(outside)), descriptor(open()) {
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

std::uint64_t EventFile::getFreeSpace(int descriptor) {
    struct stat status {};
    struct statvfs disk {};
    // What is no file takes no room.
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
        fstatvfs(descriptor, &disk) != 0)
        return enoughFree + 1;
    return std::uint64_t(disk.f_bavail) * disk.f_frsize;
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

void EventFile::hurry() {
    const Lock lock(mutex);
    hurrying = flushing = true;
    changed.notify_one();
}

std::uint64_t EventFile::getNbLost() {
    const Lock lock(mutex);
    return nbLost;
}

bool EventFile::isBusy() {
    const Lock lock(mutex);
    return !waiting.empty() || writing || flushing;
}

void EventFile::run() {
    while (fetch()) {
        if (std::exchange(reopens, false) || (openError != 0 && outside.clock() >= nextOpening))
            openAnew();
        if (std::exchange(overflown, false))
            std::cerr << "tokenserver: events are lost that come too fast for [" << name << "]"
                      << std::endl;
        write();
    }
    hurries = true;
    write();
}

bool EventFile::fetch() {
    const auto isCalled = [this] { return ending || reopening || flushing; };
    boost::unique_lock<boost::mutex> lock(mutex);
    writing = false;
    const auto hasWork = [&] { return isCalled() || !waiting.empty(); };
    if (sums.isEmpty() && openError == 0)
        changed.wait(lock, hasWork);
    else
        changed.timed_wait(lock, lookInterval, hasWork);
    if (!waiting.empty())
        changed.timed_wait(lock, gatherPause, isCalled);
    if (ending && waiting.empty())
        return false;
    current.swap(waiting);
    writing = true;
    hurries = hurrying;
    flushing = false;
    // What is in the queue already may go to the new file as well.
    reopens = std::exchange(reopening, false);
    overflown = std::exchange(overflows, false);
    return true;
}

void EventFile::openAnew() {
    const int opened = open();
    openError = opened < 0 ? errno : 0;
    nextOpening = outside.clock() + lookInterval;
    if (openError == 0) {
        close(std::exchange(descriptor, opened));
        amidLine = false;
    }
    tell();
}

void EventFile::write() {
    const Time now = outside.clock();
    for (const auto& event : current) {
        try {
            if (sums.passes(event, now))
                addLine(1, [&](JsonWriter& json) { addEvent(json, event); });
        } catch (const std::bad_alloc&) {
            lose(1);
        }
    }
    current.clear();
    sums.take(now, hurries, [this](const EventSum& sum) {
        addLine(sum.number, [&](JsonWriter& json) { addSum(json, sum); });
    });
    writeLines();
}

template <typename Append>
void EventFile::addLine(std::uint64_t nbEvents, Append append) {
    if (lines.size() >= writeSize)
        writeLines();
    const std::size_t size = lines.size();
    try {
        JsonWriter json(lines);
        append(json);
        lines += '\n';
        weights.push_back(nbEvents);
    } catch (const std::bad_alloc&) {
        lines.resize(size);
        lose(nbEvents);
    }
}

void EventFile::writeLines() {
    if (lines.empty())
        return;
    std::string_view rest = lines;
    writeError = 0;
    while (!rest.empty() && writeError == 0 && lookForRoom()) {
        // What was written of a line that was lost gets an end of its own.
        const std::string_view next = amidLine ? "\n" : rest;
        const ssize_t size = ::write(descriptor, next.data(), next.size());
        if (size < 0)
            writeError = errno == EINTR ? 0 : errno;
        else if (!std::exchange(amidLine, false))
            rest.remove_prefix(static_cast<std::size_t>(size));
    }
    if (!rest.empty() && rest.size() < lines.size())
        amidLine = lines[lines.size() - rest.size() - 1] != '\n';
    // Who sees that some are lost has been told why.
    tell();
    const auto nbLostLines = std::count(rest.begin(), rest.end(), '\n');
    lose(std::accumulate(openError != 0 ? weights.begin() : weights.end() - nbLostLines,
                         weights.end(), std::uint64_t(0)));
    lines.clear();
    weights.clear();
}

bool EventFile::lookForRoom() {
    return hasRoom = outside.getFree(descriptor) >= (hasRoom ? leastFree : enoughFree);
}

void EventFile::lose(std::uint64_t nbEvents) {
    const Lock lock(mutex);
    nbLost += nbEvents;
}

void EventFile::tell() {
    const bool loses = openError != 0 || writeError != 0 || !hasRoom;
    if (losing == loses)
        return;
    losing = loses;
    const int error = openError != 0 ? openError : writeError;
    std::cerr << "tokenserver: events "
              << (losing ? "cannot be written to" : "are written again to") << " [" << name << "]"
              << (!losing   ? ""
                  : hasRoom ? ": " + std::generic_category().message(error)
                            : ": less than 64 MiB of the disk are free")
              << std::endl;
}

} // namespace norvane
