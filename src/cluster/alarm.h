#pragma once

#include <boost/asio/io_service.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/smart_ptr/make_shared.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>
#include <boost/smart_ptr/weak_ptr.hpp>
#include <functional>
#include <utility>

namespace norvane {

/// A timer of the event loop whose handler is never called once it has been set anew, cancelled or
/// destroyed, also if its time had come already.
class Alarm {
public:
    using Handler = std::function<void()>;

    explicit Alarm(boost::asio::io_service& ioService) : timer(ioService) {}

    void set(boost::asio::steady_timer::duration after, Handler handler) {
        pending = boost::make_shared<Handler>(std::move(handler));
        timer.expires_after(after);
        timer.async_wait(
            [due = boost::weak_ptr<Handler>(pending)](const boost::system::error_code& error) {
                if (const auto called = due.lock(); called && !error)
                    (*called)();
            });
    }

    void cancel() { pending.reset(); }

private:
    boost::asio::steady_timer timer;
    boost::shared_ptr<Handler> pending;
};

} // namespace norvane
