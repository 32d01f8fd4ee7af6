#include "client/serverroute.h"

#include "client/tokenerrors.h"
#include "protocol/protocol.h"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <string_view>

namespace norvane {

using boost::system::error_code;

namespace {

bool begins(const std::string& line, std::string_view command) {
    return line.compare(0, command.size(), command) == 0;
}

} // namespace

void ServerRoute::open(Channel& channel) {
    deadline = client.getExchangeDeadline();
    channel.prepare(getLimit());
    error_code error;
    endpoints = addresses.find(getLimit(), client.usesKnownAddresses(), error);
    nbTried = 0;
    hasAskedForLease = false;
    if (!endpoints.empty())
        address = (findFirst() + endpoints.size() - 1) % endpoints.size();
    if (error || !connect(channel, error))
        throw ServerNotReached(__FILE__, __LINE__, "openConnection",
                               "Fail to contact the token server. Check your connection.", error);
}

std::size_t ServerRoute::findFirst() const {
    if (client.isAttempt())
        return hasAnswered ? address : address + 1;
    const bool isWait = client.getInterruption() != nullptr;
    const auto found = std::find(endpoints.begin(), endpoints.end(), lastToAnswer);
    return client.fallsBack() && isWait && found != endpoints.end()
               ? static_cast<std::size_t>(found - endpoints.begin())
               : 0;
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

bool ServerRoute::canGoOn() const {
    // Sent twice, the request for a lease could be granted twice. An attempt to refresh that fails
    // is followed by another, which goes to the next address by itself.
    return client.fallsBack() && !hasAskedForLease && nbTried < endpoints.size() &&
           !(client.isAttempt() && begins(line, protocol::refreshToken));
}

template <typename Operation>
void ServerRoute::doOrGoOn(Channel& channel, const Operation& operation) {
    for (;;) {
        try {
            return operation(canGoOn() ? getLimit().share(endpoints.size() - nbTried + 1)
                                       : getLimit());
        } catch (const boost::system::system_error&) {
            error_code error;
            if (!canGoOn() || getLimit().isOver() || !connect(channel, error))
                throw;
        }
    }
}

void ServerRoute::send(Channel& channel, const std::string& text) {
    line = text;
    hasAnswered = false;
    hasAskedForLease |= begins(line, protocol::takeToken) || begins(line, protocol::waitToken);
    deadline = client.getCommandDeadline(deadline);
    doOrGoOn(channel, [&](const Limit& limit) { channel.write(line, limit); });
}

std::string ServerRoute::receive(Channel& channel) {
    std::string reply;
    bool isSent = true;
    const auto ask = [&](const Limit& limit) {
        if (!isSent)
            channel.write(line, limit);
        isSent = false; // on the connection to the next address
        reply = channel.read(limit);
    };
    try {
        doOrGoOn(channel, ask);
    } catch (const TokenException&) {
        noteAnswer(); // that it will not, or whatever is there
        throw;
    }
    noteAnswer();
    return reply;
}

void ServerRoute::noteAnswer() {
    hasAnswered = true;
    lastToAnswer = endpoints.at(address);
}

} // namespace norvane
