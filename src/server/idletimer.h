#pragma once

#include "base/clock.h"

#include <boost/asio/basic_deadline_timer.hpp>
#include <boost/asio/io_service.hpp>
#include <utility>
#include <variant>

namespace norvane {

/// Waits for a point in time on the clock that the server goes by: UTC, or, where the server is
/// strict, the time since the machine's start.
class IdleTimer {
public:
    IdleTimer(boost::asio::io_service& ioService, bool strict)
        : timer(strict ? Timer(BootTimer(ioService)) : Timer(UtcTimer(ioService))) {}

    /// Calls handler(error) then, with an error if the wait is cancelled. A wait that is pending is
    /// cancelled.
    template <typename Handler>
    void wait(Time until, Handler handler) {
        end = until;
        std::visit(
            [&](auto& chosen) {
                chosen.expires_at(until);
                chosen.async_wait(std::move(handler));
            },
            timer);
    }

    /// The end of the wait that was begun last, which never comes if there was none.
    Time getEnd() const { return end; }

    void cancel() {
        std::visit([](auto& chosen) { chosen.cancel(); }, timer);
    }

private:
    using UtcTraits = boost::asio::time_traits<Time>;
    struct BootTraits : UtcTraits {
        static Time now() { return bootTime(); }
    };
    template <typename Traits>
    using On =
        boost::asio::basic_deadline_timer<Time, Traits, boost::asio::io_service::executor_type>;
    using UtcTimer = On<UtcTraits>;
    using BootTimer = On<BootTraits>;
    using Timer = std::variant<UtcTimer, BootTimer>;

    Timer timer;
    Time end{boost::posix_time::pos_infin};
};

} // namespace norvane
