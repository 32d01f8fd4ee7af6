#include "server/patientstream.h"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/smart_ptr/make_shared.hpp>
#include <chrono>
#include <climits>
#include <iostream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace norvane {

using Lock = std::lock_guard<std::mutex>;

namespace {

constexpr std::size_t keptLimit = 1 << 20;

/// A pipe that poll() calls writable takes as much without waiting.
constexpr std::size_t pieceSize = PIPE_BUF;

/// How often what is kept is tried again.
constexpr std::chrono::milliseconds retryInterval(20);

/// Flushes a buffer again and again until it is empty.
void retry(boost::asio::io_service& ioService, PatientBuffer& buffer) {
    const auto timer = boost::make_shared<boost::asio::steady_timer>(ioService, retryInterval);
    timer->async_wait([&ioService, &buffer, timer](const boost::system::error_code&) {
        buffer.pubsync();
        if (!buffer.isEmpty())
            retry(ioService, buffer);
    });
}

/// Lives as long as the process: others may write until its end.
PatientBuffer* createBuffer(int descriptor, boost::asio::io_service& ioService,
                            std::function<void()> losing) {
    // What is called later needs the buffer, which is not there yet.
    auto* const place = new PatientBuffer*(nullptr);
    const auto kept = [&ioService, place] {
        ioService.post([&ioService, place] { retry(ioService, **place); });
    };
    return *place = new PatientBuffer(descriptor, {kept, std::move(losing)});
}

} // namespace

PatientBuffer::PatientBuffer(int descriptor, Handlers handlers)
    : descriptor(descriptor), kind(findKind(descriptor)), handlers(std::move(handlers)) {}

PatientBuffer::Kind PatientBuffer::findKind(int descriptor) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0)
        return Kind::other;
    if (S_ISSOCK(status.st_mode))
        return Kind::socket;
    // /dev/null takes as much as a file does.
    const bool isDevice = S_ISCHR(status.st_mode) && isatty(descriptor) == 0;
    return S_ISREG(status.st_mode) || isDevice ? Kind::file : Kind::other;
}

bool PatientBuffer::isEmpty() {
    const Lock lock(mutex);
    return kept.empty();
}

PatientBuffer::int_type PatientBuffer::overflow(int_type character) {
    const char single = traits_type::to_char_type(character);
    if (!traits_type::eq_int_type(character, traits_type::eof()))
        xsputn(&single, 1);
    return traits_type::not_eof(character);
}

std::streamsize PatientBuffer::xsputn(const char* text, std::streamsize size) {
    const Lock lock(mutex);
    begun.append(text, static_cast<std::size_t>(size));
    return size;
}

int PatientBuffer::sync() {
    std::unique_lock<std::mutex> lock(mutex);
    const bool wasEmpty = kept.empty();
    kept.erase(0, write(kept));
    loses = loses && !kept.empty();
    const bool lost = !begun.empty() && begun.back() == '\n' && !pass(begun);
    if (begun.empty() || begun.back() == '\n')
        begun.clear();
    const bool tellsLoss = lost && !std::exchange(loses, true) && handlers.losing;
    const bool tellsKept = wasEmpty && !kept.empty() && handlers.kept;
    lock.unlock();
    if (tellsKept)
        handlers.kept();
    if (tellsLoss)
        handlers.losing();
    return lost ? -1 : 0;
}

bool PatientBuffer::pass(const std::string& complete) {
    const std::size_t size = kept.empty() ? write(complete) : 0;
    const std::size_t rest = complete.size() - size;
    // A disk that is full takes these lines never, and others when it has room.
    if (rest == 0 || kind == Kind::file || kept.size() + rest > keptLimit)
        return rest == 0;
    kept.append(complete, size);
    return true;
}

std::size_t PatientBuffer::write(const std::string& bytes) const {
    std::size_t done = 0;
    for (ssize_t size = 1; size > 0 && done < bytes.size();
         done += static_cast<std::size_t>(std::max<ssize_t>(size, 0)))
        size = writePiece(bytes.data() + done, bytes.size() - done);
    return done;
}

ssize_t PatientBuffer::writePiece(const char* bytes, std::size_t size) const {
    if (kind == Kind::file)
        return ::write(descriptor, bytes, size);
    if (kind == Kind::socket)
        return ::send(descriptor, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    pollfd place{descriptor, POLLOUT, 0};
    if (poll(&place, 1, 0) != 1 || (place.revents & POLLOUT) == 0)
        return 0;
    return ::write(descriptor, bytes, std::min(size, pieceSize));
}

void writePatiently(boost::asio::io_service& ioService) {
    std::cerr.rdbuf(createBuffer(STDERR_FILENO, ioService, {}));
    std::cout.rdbuf(createBuffer(STDOUT_FILENO, ioService, [] {
        std::cerr << "tokenserver: lines of the log are lost: nobody reads standard output"
                  << std::endl;
    }));
}

} // namespace norvane
