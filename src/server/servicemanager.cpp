#include "server/servicemanager.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace norvane {

using boost::asio::ip::tcp;

namespace {

bool tell(const std::string& message) { return sd_notify(0, message.c_str()) > 0; }

std::string nameOf(unsigned short port) { return "port-" + std::to_string(port); }

bool isListener(int descriptor, const tcp::endpoint& endpoint) {
    return sd_is_socket_sockaddr(descriptor, SOCK_STREAM, endpoint.data(),
                                 static_cast<unsigned>(endpoint.size()), 1) > 0;
}

void discard(int descriptor, const std::string& name) {
    tell("FDSTOREREMOVE=1\nFDNAME=" + name);
    // For all duplicates of it, as closing it is not.
    shutdown(descriptor, SHUT_RDWR);
    close(descriptor);
}

} // namespace

void ServiceManager::receiveListeners(const std::vector<tcp::endpoint>& endpoints) {
    char** names = nullptr;
    const int end = SD_LISTEN_FDS_START + sd_listen_fds_with_names(1, &names);
    for (int descriptor = SD_LISTEN_FDS_START; descriptor < end; ++descriptor) {
        char* const name = names[descriptor - SD_LISTEN_FDS_START];
        const auto fitting =
            std::find_if(endpoints.begin(), endpoints.end(),
                         [&](const auto& endpoint) { return isListener(descriptor, endpoint); });
        if (fitting == endpoints.end() || !received.emplace(*fitting, descriptor).second)
            discard(descriptor, name);
        std::free(name);
    }
    std::free(names);
}

int ServiceManager::takeListener(const tcp::endpoint& endpoint) {
    const auto found = received.find(endpoint);
    if (found == received.end())
        return -1;
    const int listener = found->second;
    received.erase(found);
    kept.insert(nameOf(endpoint.port()));
    return listener;
}

void ServiceManager::keepListener(int descriptor, unsigned short port) {
    const std::string message = "FDSTORE=1\nFDNAME=" + nameOf(port);
    if (sd_pid_notify_with_fds(0, 0, message.c_str(), &descriptor, 1) > 0)
        kept.insert(nameOf(port));
}

void ServiceManager::dropListener(int descriptor, unsigned short port) {
    discard(descriptor, nameOf(port));
    kept.erase(nameOf(port));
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
