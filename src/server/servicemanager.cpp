#include "server/servicemanager.h"

#include <chrono>
#include <cstdlib>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace norvane {

namespace {

bool tell(const std::string& message) { return sd_notify(0, message.c_str()) > 0; }

void discard(int descriptor, const std::string& name) {
    tell("FDSTOREREMOVE=1\nFDNAME=" + name);
    // For all duplicates of it, as closing it is not.
    shutdown(descriptor, SHUT_RDWR);
    close(descriptor);
}

} // namespace

int ServiceManager::takeListener(unsigned short port) {
    char** names = nullptr;
    const int end = SD_LISTEN_FDS_START + sd_listen_fds_with_names(1, &names);
    int listener = -1;
    for (int descriptor = SD_LISTEN_FDS_START; descriptor < end; ++descriptor) {
        char* const name = names[descriptor - SD_LISTEN_FDS_START];
        if (listener < 0 && sd_is_socket_inet(descriptor, AF_INET, SOCK_STREAM, 1, port) > 0)
            listener = descriptor;
        else
            discard(descriptor, name);
        std::free(name);
    }
    std::free(names);
    listenerKept = listener >= 0;
    return listener;
}

void ServiceManager::keepListener(int descriptor, unsigned short port) {
    const std::string message = "FDSTORE=1\nFDNAME=port-" + std::to_string(port);
    listenerKept = sd_pid_notify_with_fds(0, 0, message.c_str(), &descriptor, 1) > 0;
}

void ServiceManager::tellReady(boost::asio::io_service& ioService, const std::string& status) {
    tell("READY=1\nSTATUS=" + status);
    std::uint64_t limit = 0; // in microseconds
    if (sd_watchdog_enabled(0, &limit) <= 0)
        return;
    timer.reset(new boost::asio::steady_timer(ioService));
    // Thrice within its limit: that one comes late is no hang.
    keepTelling(std::chrono::microseconds(limit / 3));
}

void ServiceManager::keepTelling(boost::asio::steady_timer::duration interval) {
    timer->expires_after(interval);
    timer->async_wait([this, interval](const boost::system::error_code&) {
        tell("WATCHDOG=1");
        keepTelling(interval);
    });
}

} // namespace norvane
