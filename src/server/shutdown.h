#pragma once

#include <boost/asio/io_service.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/core/noncopyable.hpp>
#include <functional>

namespace norvane {

/// SIGTERM, for a server that another one takes over from: it stops the event loop, and the process
/// ends by it once the requests that have arrived are served.
class Shutdown : boost::noncopyable {
public:
    /// From here on SIGTERM stops the loop, which must outlive this, instead of ending the process.
    explicit Shutdown(boost::asio::io_service& ioService);

    /// Whether it was SIGTERM that stopped the loop.
    bool isRequested() const { return requested; }

    /// Runs the loop for up to 2 seconds, until no handler is ready and isAwaited() says that none
    /// is still to come.
    void serveOut(const std::function<bool()>& isAwaited);
    /// Ends the process as SIGTERM does.
    void endProcess();

private:
    boost::asio::io_service& ioService;
    boost::asio::signal_set signals;
    bool requested = false;
};

} // namespace norvane
