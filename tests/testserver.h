#pragma once

#include "server/tokenserver.h"

#include <atomic>
#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/smart_ptr/scoped_ptr.hpp>
#include <boost/thread/future.hpp>
#include <boost/thread/thread.hpp>
#include <functional>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>

namespace norvane {

/// What the log says of a client on this machine.
inline const std::string begun = "** New connection from 127.0.0.1\n";
inline const std::string ended = "** Connection ended from 127.0.0.1\n";

/// A clock that stands still until it is moved; safe to move from any thread.
class TestClock {
public:
    explicit TestClock(Time start = systemTime()) : start(start) {}
    void advance(boost::posix_time::time_duration by) { elapsed += by.total_microseconds(); }
    Time now() const { return start + boost::posix_time::microseconds(elapsed.load()); }
    Clock get() const {
        return [this] { return ++calls, now(); };
    }

    mutable std::atomic<int> calls{0};

private:
    const Time start;
    std::atomic<std::int64_t> elapsed{0};
};

/// A log that the server's thread writes and the test reads.
class TestLog : public std::streambuf {
public:
    std::string text() const;
    /// Waits up to 10 seconds for the text to appear.
    bool waitFor(const std::string& wanted) const;
    int count(const std::string& wanted) const;

protected:
    int_type overflow(int_type character) override;
    std::streamsize xsputn(const char* data, std::streamsize size) override;

private:
    mutable std::mutex mutex;
    std::string written;
};

/// A real server on a free port of this machine, running on a thread of its own. With a file its
/// leases are kept there. What is to be done before its start is done to it.
class TestServer {
public:
    explicit TestServer(unsigned short nbTokens, const Clock& clock = {}, bool strict = false,
                        const std::string& leasesFile = "",
                        const std::function<void(TokenServer&)>& prepare = {});
    ~TestServer() { stop(); }
    void stop();
    std::size_t getNbWaiting();
    /// Waits up to 10 seconds for so many to wait for a token.
    bool hasWaiting(std::size_t number);

    TestLog log;
    unsigned short port = 0;
    boost::scoped_ptr<TokenServer> server;

private:
    std::ostream logStream{&log};
    boost::thread thread;
};

/// Runs the call on the server's thread and waits for its end.
void onServer(TestServer& server, const std::function<void()>& call);

/// Holds the server's thread up until destroyed, so that what happens meanwhile is queued.
class Standstill {
public:
    explicit Standstill(TestServer& server);
    ~Standstill() { proceed.set_value(); }

private:
    boost::promise<void> proceed;
};

/// A client's end of a connection; every wait fails after 20 seconds.
class TestClient {
public:
    explicit TestClient(unsigned short port, const std::string& address = "127.0.0.1");
    void send(const std::string& text);
    /// The next reply line without its line feed, or what came of it before the connection ended
    /// and then "(end)".
    std::string line();
    std::string ask(const std::string& text) { return send(text), line(); }
    bool ended() { return line() == "(end)"; }
    /// The id of a token that is free.
    std::string take(const std::string& command = "TAKE_TOKEN");
    /// Closes with a reset instead of an orderly end.
    void reset();

    boost::asio::io_service ioService;
    boost::asio::ip::tcp::socket socket{ioService};
};

/// A TCP port that was free just now.
unsigned short findFreePort();

/// Whether nobody listens there.
bool isRefused(unsigned short port, const std::string& address = "127.0.0.1");

} // namespace norvane
