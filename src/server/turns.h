#pragma once

#include <boost/asio/io_service.hpp>
#include <boost/core/noncopyable.hpp>
#include <boost/smart_ptr/enable_shared_from_this.hpp>
#include <functional>
#include <list>
#include <utility>

namespace norvane {

/// Lets parts of long work, of whoever asks, be done one a turn of the event loop, however many
/// ask: between two of them everybody else is served. It lives in a shared pointer only.
class Turns : public boost::enable_shared_from_this<Turns>, boost::noncopyable {
public:
    explicit Turns(boost::asio::io_service& ioService) : ioService(ioService) {}

    /// Does the part when all that have come before are done.
    void await(std::function<void()> part) {
        waiting.push_back(std::move(part));
        post();
    }
    /// Does it before those that await() was given, in the order of such parts.
    void awaitFirst(std::function<void()> part) {
        urgent.push_back(std::move(part));
        post();
    }

private:
    /// If memory runs out the next one to ask makes up for it.
    void post() {
        if (posted)
            return;
        ioService.post([self = shared_from_this()] { self->doNext(); });
        posted = true;
    }

    void doNext() {
        posted = false;
        // Before the part, which may throw.
        std::list<std::function<void()>> next;
        auto& from = urgent.empty() ? waiting : urgent;
        next.splice(next.end(), from, from.begin());
        if (!urgent.empty() || !waiting.empty())
            post();
        next.front()();
    }

    boost::asio::io_service& ioService;
    std::list<std::function<void()>> urgent;
    std::list<std::function<void()>> waiting;
    bool posted = false;
};

} // namespace norvane
