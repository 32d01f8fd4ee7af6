#pragma once

#include "client/errand.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace norvane {

/// Where a host is, as the name service has it; no question to it holds anybody up.
class HostAddresses {
public:
    using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;

    HostAddresses() = default;
    HostAddresses(std::string host, unsigned short port) : host(std::move(host)), port(port) {}

    void setHost(const std::string& name);
    void setPort(unsigned short number);

    /// In the name service's order; without it where the host is an address. None, and why, if it
    /// knows of none or does not answer within the limit. With usesKnown those of its last answer
    /// stand in for an answer that takes a quarter of that time or fails; but not where it says
    /// that there is no such name.
    Endpoints find(const Limit& limit, bool usesKnown, boost::system::error_code& error);

private:
    struct Answer {
        Endpoints endpoints;
        boost::system::error_code error;
    };

    static Answer resolve(const std::string& host, unsigned short port);
    Answer ask(const Limit& limit, bool isPatient);
    /// Of a question that was left behind: nobody waits for one that still is, but others follow.
    void readLateAnswer();

    std::string host = "localhost";
    unsigned short port = 0;
    Endpoints known; ///< by the last answer
    /// The question under way. There is never a second one beside it.
    std::optional<Errand<Answer>> errand;
};

} // namespace norvane
