#include "tools/endpoints.h"

#include "base/protocol.h"
#include "config/tokensettings.h"

#include <cstdlib>

namespace norvane::tools {

namespace {

std::optional<TokenSettings> readSettings(const Arguments& arguments) {
    const char* const variable = std::getenv("NORVANE_CONFIG");
    const bool isGiven = !arguments.server.empty() && arguments.port != 0;
    const std::string file = !arguments.config.empty()         ? arguments.config
                             : variable != nullptr && !isGiven ? variable
                                                               : "";
    return file.empty() ? std::nullopt : std::optional<TokenSettings>(file);
}

} // namespace

Endpoint findServer(const Arguments& arguments) {
    Endpoint endpoint;
    endpoint.port = protocol::defaultPort;
    if (const auto settings = readSettings(arguments)) {
        endpoint.port = static_cast<unsigned short>(settings->getPort());
        // A port alone is one of this machine, whatever the file leaves out.
        if (arguments.server.empty() &&
            (arguments.port == 0 || settings->hasProperty("TOKEN_SERVER")))
            endpoint.host = settings->getTokenServer();
    }
    if (!arguments.server.empty())
        endpoint.host = arguments.server;
    if (arguments.port != 0)
        endpoint.port = arguments.port;
    return endpoint;
}

std::optional<Endpoint> findAdmin(const Arguments& arguments) {
    if (arguments.admin)
        return arguments.admin;
    const auto settings = readSettings(arguments);
    if (!settings || settings->getAdminPort() == 0)
        return std::nullopt;
    Endpoint endpoint;
    endpoint.port = settings->getAdminPort();
    const std::string address =
        settings->hasProperty("ADMIN_LISTEN") ? settings->getAdminListen() : "0.0.0.0";
    if (!arguments.server.empty())
        endpoint.host = arguments.server;
    else if (address != "0.0.0.0")
        endpoint.host = address;
    else if (settings->hasProperty("TOKEN_SERVER"))
        endpoint.host = settings->getTokenServer();
    return endpoint;
}

} // namespace norvane::tools
