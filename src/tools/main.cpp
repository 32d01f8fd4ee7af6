// tokenctl: holds a token around a command, and shows how full the pool is.

#include "base/protocol.h"
#include "base/tokenexception.h"
#include "config/tokensettings.h"
#include "tools/commandline.h"
#include "tools/exitstatus.h"

#include <cstdlib>
#include <iostream>
#include <system_error>

namespace {

using namespace norvane;
using namespace norvane::tools;

/// What is given on the command line, else what the settings file says, else the defaults. The
/// environment's file is not read where nothing is left for it to say.
Endpoint findEndpoint(const Arguments& arguments) {
    Endpoint endpoint;
    endpoint.port = protocol::defaultPort;
    const char* const variable = std::getenv("NORVANE_CONFIG");
    const bool isGiven = !arguments.server.empty() && arguments.port != 0;
    const std::string file = !arguments.config.empty()         ? arguments.config
                             : variable != nullptr && !isGiven ? variable
                                                               : "";
    if (!file.empty()) {
        const TokenSettings settings(file);
        endpoint.port = static_cast<unsigned short>(settings.getPort());
        // A port alone is one of this machine, whatever the file leaves out.
        if (arguments.server.empty() &&
            (arguments.port == 0 || settings.hasProperty("TOKEN_SERVER")))
            endpoint.host = settings.getTokenServer();
    }
    if (!arguments.server.empty())
        endpoint.host = arguments.server;
    if (arguments.port != 0)
        endpoint.port = arguments.port;
    return endpoint;
}

int perform(const Arguments& arguments, const Endpoint& endpoint) {
    if (arguments.subcommand == Arguments::Subcommand::run)
        return runWithToken(endpoint, arguments.run);
    if (arguments.subcommand == Arguments::Subcommand::status)
        printStatus(endpoint, arguments.status);
    else
        ping(endpoint);
    if (std::cout.flush())
        return exitOk;
    std::cerr << "tokenctl: standard output cannot be written" << std::endl;
    return exitNoOutput;
}

} // namespace

int main(int argc, char* argv[]) {
    const Arguments arguments = parseCommandLine(argc, argv);
    Endpoint endpoint;
    try {
        endpoint = findEndpoint(arguments);
    } catch (const TokenException& failure) {
        std::cerr << "tokenctl: " << failure.getExplanation() << std::endl;
        return exitSettings;
    }
    try {
        return perform(arguments, endpoint);
    } catch (const std::system_error& failure) {
        std::cerr << "tokenctl: " << failure.what() << std::endl;
        return exitSystem;
    } catch (const std::exception& failure) {
        std::cerr << "tokenctl: " << endpoint.host << ":" << endpoint.port << ": "
                  << explain(failure) << std::endl;
        return exitUnreachable;
    }
}
