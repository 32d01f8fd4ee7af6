#include "client/serverroute.h"

#include "client/tokenerrors.h"

#include <boost/asio/error.hpp>

namespace norvane {

using boost::system::error_code;

void ServerRoute::open(Channel& channel) {
    deadline = client.getExchangeDeadline();
    error_code error;
    endpoints = addresses.find(getLimit(), client.usesKnownAddresses(), error);
    const std::size_t first = !client.isAttempt() ? 0 : hasAnswered ? address : address + 1;
    nbTried = 0;
    if (!endpoints.empty())
        address = (first + endpoints.size() - 1) % endpoints.size();
    if (error || !connect(channel, error))
        throw ServerNotReached(__FILE__, __LINE__, "openConnection",
                               "Fail to contact the token server. Check your connection.", error);
}

bool ServerRoute::connect(Channel& channel, error_code& error) {
    error = boost::asio::error::host_not_found;
    while (error && nbTried < endpoints.size()) {
        // One that is silent leaves some time for the next.
        const Limit share = getLimit().share(endpoints.size() - nbTried);
        ++nbTried;
        address = (address + 1) % endpoints.size();
        hasAnswered = false;
        channel.connect(endpoints[address], share, error);
    }
    return !error;
}

void ServerRoute::send(Channel& channel, const std::string& line) {
    hasAnswered = false;
    deadline = client.getCommandDeadline(deadline);
    channel.write(line, getLimit());
}

std::string ServerRoute::receive(Channel& channel) {
    try {
        std::string reply = channel.read(getLimit());
        hasAnswered = true;
        return reply;
    } catch (const TokenException&) {
        hasAnswered = true; // that it will not, or whatever is there
        throw;
    }
}

} // namespace norvane
