#include "tools/status.h"

#include "protocol/protocol.h"
#include "tools/adminclient.h"

#include <charconv>
#include <chrono>
#include <csignal>
#include <iostream>
#include <poll.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace norvane::tools {

namespace {

/// More would hold up what is known without the admin port.
constexpr std::chrono::seconds adminLimit(1);

/// A reply as a number, as text if it is none, or null if there is no reply.
Json valueOf(const std::optional<std::string>& reply) {
    if (!reply)
        return nullptr;
    unsigned long number = 0;
    const char* const end = reply->data() + reply->size();
    const auto [rest, error] = std::from_chars(reply->data(), end, number);
    return error == std::errc() && rest == end ? Json(number) : Json(*reply);
}

std::string textOf(const Json& value);

/// The servers one after the other: address, role, and which is the one that was asked.
std::string listServers(const Json& servers) {
    std::string text;
    for (const auto& server : servers) {
        text += (text.empty() ? "" : ", ") + textOf(server.at("address")) + " ";
        text += textOf(server.at("role"));
        text += server.at("this") == true ? " (this one)" : "";
    }
    return text;
}

std::string textOf(const Json& value) {
    return value.is_null()     ? "unknown"
           : value.is_string() ? printable(value.get<std::string>())
           : value.is_array()  ? listServers(value)
                               : value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

/// Adds what the admin port tells of several servers with one pool; nothing where it does not.
void addRoles(Json& status, HostAddresses& admin) {
    try {
        const Json pool = AdminClient(admin, adminLimit).get("/api/pool");
        const Json servers = pool.value("servers", Json::array());
        if (!listServers(servers).empty())
            status.update({{"role", pool.at("role").get<std::string>()}, {"servers", servers}});
    } catch (const std::exception&) {
        // Nobody has asked for it, and the pool is known.
    }
}

Json look(ControlClient& client, std::optional<HostAddresses>& admin) {
    const auto replies =
        client.ask({protocol::version, protocol::nbTokens, protocol::nbFreeTokens});
    Json status{{"version", valueOf(replies[0])},
                {"tokens", valueOf(replies[1])},
                {"taken", nullptr},
                {"free", valueOf(replies[2])}};
    if (status["tokens"].is_number() && status["free"].is_number())
        status["taken"] = status["tokens"].get<long>() - status["free"].get<long>();
    if (admin)
        addRoles(status, *admin);
    return status;
}

/// One line with all, or a line for each.
std::string format(const Json& status, bool json, bool oneLine) {
    if (json)
        return status.dump(-1, ' ', true, Json::error_handler_t::replace) + "\n";
    std::ostringstream text;
    for (const auto& [name, value] : status.items()) {
        if (oneLine)
            text << (text.tellp() > 0 ? "  " : "") << name << " " << textOf(value);
        else
            text << std::left << std::setw(9) << name << textOf(value) << "\n";
    }
    return text.str() + (oneLine ? "\n" : "");
}

/// The same; where the server does not answer, an object that says why instead.
Json lookOnce(ControlClient& client, std::optional<HostAddresses>& admin) {
    try {
        return look(client, admin);
    } catch (const std::exception& failure) {
        return {{"error", explain(failure)}};
    }
}

/// Whether nobody is there to read standard output.
bool isUnread() {
    pollfd output{STDOUT_FILENO, 0, 0};
    return poll(&output, 1, 0) > 0 && (output.revents & (POLLERR | POLLHUP)) != 0;
}

} // namespace

void printStatus(ControlClient& client, const std::optional<Endpoint>& endpoint,
                 const StatusOptions& options) {
    std::optional<HostAddresses> admin;
    if (endpoint)
        admin.emplace(endpoint->host, endpoint->port);
    const bool redraws = options.watch && !options.json && isatty(STDOUT_FILENO) != 0;
    const bool oneLine = options.watch && !redraws;
    std::string shown;
    for (;;) {
        const Json status = options.watch ? lookOnce(client, admin) : look(client, admin);
        const std::string now = format(status, options.json, oneLine);
        if (options.watch && isUnread()) { // as if something were written
            std::raise(SIGPIPE);
            std::cout.setstate(std::ios::badbit);
        }
        if (redraws)
            std::cout << "\x1b[H\x1b[2J" << now << std::flush; // top left, clear
        else if (now != shown)
            std::cout << now << std::flush;
        if (!options.watch || !std::cout)
            return;
        shown = now;
        std::this_thread::sleep_for(std::chrono::duration<double>(*options.watch));
    }
}

void ping(ControlClient& client, const Endpoint& endpoint) {
    const auto start = std::chrono::steady_clock::now();
    const auto reply = client.ask({protocol::ping}).front();
    const std::chrono::duration<double, std::milli> passed =
        std::chrono::steady_clock::now() - start;
    std::cout << printable(reply.value_or("A refusal")) << " from " << endpoint.host << ":"
              << endpoint.port << " in " << std::fixed << std::setprecision(1) << passed.count()
              << " ms" << std::endl;
}

} // namespace norvane::tools
