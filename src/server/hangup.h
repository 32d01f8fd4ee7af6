#pragma once

#include <boost/asio/io_service.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/core/noncopyable.hpp>
#include <boost/smart_ptr/scoped_ptr.hpp>
#include <functional>
#include <vector>

namespace norvane {

/// SIGHUP, which asks for files to be opened or read anew. It ends the process unless somebody
/// wants to hear of it.
class Hangup : boost::noncopyable {
public:
    /// The event loop must outlive it.
    explicit Hangup(boost::asio::io_service& ioService) : ioService(ioService) {}

    /// From now on the handler is called at each signal, on the event loop's thread. It throws
    /// nothing.
    void addHandler(std::function<void()> handler);

private:
    void await();

    boost::asio::io_service& ioService;
    std::vector<std::function<void()>> handlers;
    boost::scoped_ptr<boost::asio::signal_set> signals; ///< null where there is no handler
};

} // namespace norvane
