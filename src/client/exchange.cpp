#include "client/exchange.h"

#include "client/tokenerrors.h"

#include <boost/asio/error.hpp>
#include <iterator>

namespace norvane {

using boost::asio::ip::tcp;
using boost::system::error_code;

void connectInTurn(boost::asio::io_service& ioService, const std::string& host, unsigned short port,
                   BootClock::time_point deadline, std::size_t& address, const Connect& connect) {
    error_code error;
    tcp::resolver resolver(ioService);
    const auto endpoints =
        resolver.resolve(tcp::resolver::query(host, std::to_string(port)), error);

    if (!error)
        error = boost::asio::error::host_not_found;
    const std::size_t first = address;
    for (std::size_t tried = 0; error && tried < endpoints.size(); ++tried) {
        address = (first + tried) % endpoints.size();
        // Each address gets its share of the time: one that is silent leaves some for the next.
        const auto now = BootClock::now();
        const auto share = (deadline - now) / static_cast<long>(endpoints.size() - tried);
        connect(std::next(endpoints.begin(), static_cast<long>(address))->endpoint(), now + share,
                error);
    }
    if (error)
        throw ServerNotReached(__FILE__, __LINE__, "openConnection",
                               "Fail to contact the token server. Check your connection.", error);
}

std::string composeLine(const std::string& command, const std::vector<std::string>& arguments) {
    std::string line = command;
    for (const auto& argument : arguments)
        line.append(1, ' ').append(argument);
    line += protocol::lineEnd;
    return line;
}

std::string judgeReply(std::istream& reply, bool strict) {
    static constexpr auto function = "waitServerReply";
    std::string status;
    std::string rest;
    reply >> status;
    std::getline(reply, rest, protocol::lineEnd);
    if (status == protocol::error)
        throw TokenRefused(__FILE__, __LINE__, function,
                           rest.empty() ? "The token server sent an error." : rest);
    const bool isPositive = status == protocol::ok && !rest.empty();
    if (strict && !isPositive)
        throw TokenException(__FILE__, __LINE__, function, "The reply is not a token server's.");
    return isPositive ? rest : std::string();
}

} // namespace norvane
