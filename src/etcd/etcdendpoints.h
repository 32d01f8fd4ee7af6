#pragma once

#include <string>
#include <vector>

namespace norvane {

/// Where a member of an etcd cluster serves its clients.
struct EtcdEndpoint {
    bool isSecure = false; ///< https
    std::string host;      ///< a name or an address, IPv6 without brackets
    std::string port;      ///< in decimal digits
};

/// The endpoints in a text like "http://10.0.0.1:2379, https://etcd2.example": one or more, with a
/// comma between two; the port is 2379 where none is given. Throws TokenException with the one that
/// is not understood.
std::vector<EtcdEndpoint> parseEtcdEndpoints(const std::string& text);

} // namespace norvane
