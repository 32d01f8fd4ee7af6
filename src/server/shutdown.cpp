#include "server/shutdown.h"

#include <chrono>
#include <csignal>
#include <exception>

namespace norvane {

namespace {

/// How long the end may take. Clients try to reach the next server meanwhile.
constexpr std::chrono::seconds finishLimit(2);

} // namespace

Shutdown::Shutdown(boost::asio::io_service& ioService)
    : ioService(ioService), signals(ioService, SIGTERM) {
    signals.async_wait([this](const boost::system::error_code& error, int) {
        requested = !error;
        this->ioService.stop();
    });
}

void Shutdown::serveOut(const std::function<bool()>& isAwaited) {
    // Without it the loop would count as stopped while only other threads are at work.
    const boost::asio::io_service::work always(ioService);
    const auto end = std::chrono::steady_clock::now() + finishLimit;
    ioService.restart();
    for (bool more = true; more && std::chrono::steady_clock::now() < end;) {
        try {
            more = (isAwaited() ? ioService.run_one_until(end) : ioService.poll_one()) != 0;
        } catch (const std::exception&) {
            // A handler failed, which has ended its session: the others are served still.
        }
    }
}

void Shutdown::endProcess() {
    signals.clear();
    std::raise(SIGTERM);
}

} // namespace norvane
