#pragma once

#include <boost/asio/io_service.hpp>
#include <boost/core/noncopyable.hpp>
#include <cstddef>
#include <functional>
#include <mutex>
#include <streambuf>
#include <string>

namespace norvane {

/// Writes lines to a descriptor without ever waiting for whoever reads it: what that does not take
/// now is kept, up to a mebibyte; lines beyond that are lost, and the flush that loses one fails.
/// The descriptor is not made non-blocking, since other processes may have it too. A file is
/// written as ever. On any thread; SIGPIPE must be ignored.
class PatientBuffer : public std::streambuf, boost::noncopyable {
public:
    struct Handlers {
        /// Something is kept now: pubsync() is to be called again and again until it is not.
        std::function<void()> kept;
        /// Lines are lost, from now on until nothing is kept any more.
        std::function<void()> losing;
    };

    /// Handlers are called on the thread that flushes.
    PatientBuffer(int descriptor, Handlers handlers);

    bool isEmpty();

protected:
    int_type overflow(int_type character) override;
    std::streamsize xsputn(const char* text, std::streamsize size) override;
    /// What is no line yet stays.
    int sync() override;

private:
    enum class Kind { file, socket, other };

    static Kind findKind(int descriptor);
    /// Whether no line of this was lost.
    bool pass(const std::string& complete);
    /// How much of that the descriptor took.
    std::size_t write(const std::string& bytes) const;
    /// Like write(2), of what the descriptor takes at once.
    ssize_t writePiece(const char* bytes, std::size_t size) const;

    const int descriptor;
    const Kind kind;
    const Handlers handlers;
    std::mutex mutex;   ///< for what follows
    std::string begun;  ///< not flushed
    std::string kept;   ///< complete, but for the beginning of the first line
    bool loses = false; ///< since something has been kept
};

/// Has standard output and standard error written by such buffers from now on, until the process
/// ends. What they keep goes out while the event loop runs, which must live as long; where standard
/// output loses lines standard error says so. To be called once.
void writePatiently(boost::asio::io_service& ioService);

} // namespace norvane
