#include "server/hangup.h"

#include <csignal>
#include <utility>

namespace norvane {

void Hangup::addHandler(std::function<void()> handler) {
    handlers.push_back(std::move(handler));
    if (signals)
        return;
    signals.reset(new boost::asio::signal_set(ioService, SIGHUP));
    await();
}

void Hangup::await() {
    signals->async_wait([this](const boost::system::error_code& error, int) {
        if (error)
            return;
        await();
        for (const auto& handler : handlers)
            handler();
    });
}

} // namespace norvane
