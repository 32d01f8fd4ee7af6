#pragma once

#include "client/hostaddresses.h"
#include "client/hosttokenclient.h"

#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <string>

// Nothing here is for users of the library, tables of virtual functions included.
#pragma GCC visibility push(hidden)

namespace norvane {

/// What carries lines to a server and back: one connection at a time.
class Channel {
public:
    virtual ~Channel() = default;

    /// What an exchange needs before its first connection. Throws as openConnection().
    virtual void prepare(const Limit&) {}
    /// Drops a connection of before.
    virtual void connect(const boost::asio::ip::tcp::endpoint& endpoint, const Limit& limit,
                         boost::system::error_code& error) = 0;
    // Both throw boost::system::system_error, the second also what judgeReply() does.
    virtual void write(const std::string& line, const Limit& limit) = 0;
    virtual std::string read(const Limit& limit) = 0;
};

/// Which of the host's addresses an exchange goes to, and when it goes on to another: the transport
/// that all clients have in common. It asks the client what the exchange is for.
class ServerRoute {
public:
    /// The client stays who it is and outlives this object.
    explicit ServerRoute(const HostTokenClient& client) : client(client) {}

    HostAddresses& getAddresses() { return addresses; }

    // As the transport operations of the client, through the channel.
    /// Tries the addresses in turn and round until one is connected to; each has its share of the
    /// time. A take or release begins with the first, an attempt with the last one that was tried
    /// or, if that did not answer, with the next. With setAddressFallback(true) a wait begins with
    /// the one that answered last.
    void open(Channel& channel);
    /// With setAddressFallback(true), what cannot be sent or is not answered in this address's
    /// share of the time goes to the next, unless a lease has been asked for on this connection.
    void send(Channel& channel, const std::string& line);
    std::string receive(Channel& channel);

private:
    std::size_t findFirst() const;
    /// Whether another address can be asked in place of this one.
    bool canGoOn() const;
    /// Does what may be done again at the next address, with the limit for it.
    template <typename Operation>
    void doOrGoOn(Channel& channel, const Operation& operation);
    /// The next address that accepts; false, with the error of the last, where there is none.
    bool connect(Channel& channel, boost::system::error_code& error);
    void noteAnswer();
    Limit getLimit() const { return {deadline, client.getInterruption()}; }

    const HostTokenClient& client;
    HostAddresses addresses;
    HostAddresses::Endpoints endpoints; ///< of the exchange under way
    std::size_t address = 0;            ///< which of them was tried last
    std::size_t nbTried = 0;            ///< in this exchange
    BootClock::time_point deadline;     ///< of this exchange
    bool hasAnswered = true;            ///< the address
    boost::asio::ip::tcp::endpoint lastToAnswer;
    std::string line;              ///< sent last
    bool hasAskedForLease = false; ///< on this connection
};

} // namespace norvane

#pragma GCC visibility pop
