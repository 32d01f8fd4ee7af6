#include "tools/endpoints.h"

#include "base/defaultport.h"
#include "base/tokenexception.h"
#include "config/tokensettings.h"

#include <cstdlib>

namespace norvane::tools {

namespace {

std::optional<TokenSettings> readSettings(const Arguments& arguments) {
    const char* const variable = std::getenv("NORVANE_CONFIG");
    const bool isGiven =
        !arguments.server.empty() && arguments.port != 0 && !arguments.tls.value_or(false);
    if (!arguments.config.empty())
        return TokenSettings(arguments.config);
    if (variable == nullptr || *variable == '\0' || isGiven)
        return std::nullopt;
    try {
        return TokenSettings(variable);
    } catch (const TokenException& failure) {
        // Nothing on the command line shows where this comes from.
        throw TokenException(__FILE__, __LINE__, __func__,
                             "NORVANE_CONFIG: " + failure.getExplanation());
    }
}

/// How to talk to the server, and the port to do so where that is not given.
void chooseTls(Endpoint& endpoint, const Arguments& arguments,
               const std::optional<TokenSettings>& settings) {
    const unsigned short port = settings ? settings->getTlsPort() : 0;
    if (!arguments.tls.value_or(port != 0)) {
        endpoint.port = settings && arguments.port == 0 ? settings->getCheckedPort() : defaultPort;
        return;
    }
    if (arguments.port == 0 && port == 0)
        throw TokenException(__FILE__, __LINE__, __func__,
                             "Where is the server's TLS port? Give --port N, or TLS_PORT in the "
                             "settings file.");
    endpoint.port = port;
    endpoint.tls = arguments.tlsFiles;
    if (!settings)
        return;
    if (endpoint.tls->ca.empty())
        endpoint.tls->ca = settings->getTlsCa();
    if (endpoint.tls->certificate.empty()) {
        endpoint.tls->certificate = settings->getTlsClientCert();
        endpoint.tls->key = settings->getTlsClientKey();
    }
}

} // namespace

Endpoint findServer(const Arguments& arguments) {
    Endpoint endpoint;
    const auto settings = readSettings(arguments);
    // A port alone is one of this machine, whatever the file leaves out.
    if (settings && arguments.server.empty() &&
        (arguments.port == 0 || settings->hasProperty("TOKEN_SERVER")))
        endpoint.host = settings->getTokenServer();
    chooseTls(endpoint, arguments, settings);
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
