// tokenctl: holds a token around a command, and shows the pool and who holds its tokens.

#include "base/tokenexception.h"
#include "tools/endpoints.h"
#include "tools/exitstatus.h"
#include "tools/processtitle.h"
#include "tools/release.h"

#include <iostream>
#include <system_error>

namespace {

using namespace norvane;
using namespace norvane::tools;

using Subcommand = Arguments::Subcommand;

/// Where to go: holders are known at the admin port.
Endpoint findEndpoint(const Arguments& arguments, const std::optional<Endpoint>& admin) {
    if (arguments.subcommand != Subcommand::holders)
        return findServer(arguments);
    if (!admin)
        throw TokenException(__FILE__, __LINE__, __func__,
                             "Where is the server's admin port? Give --admin HOST:PORT, or "
                             "ADMIN_PORT in the settings file.");
    return *admin;
}

int perform(ControlClient& client, const Arguments& arguments, const Endpoint& endpoint,
            const std::optional<Endpoint>& admin) {
    if (arguments.subcommand == Subcommand::run)
        return runWithToken(client.getHolder(), endpoint, arguments.run);
    if (arguments.subcommand == Subcommand::status)
        printStatus(client, admin, arguments.status);
    else if (arguments.subcommand == Subcommand::holders)
        printHolders(endpoint, arguments.holders);
    else if (arguments.subcommand == Subcommand::release)
        releaseTokens(client, arguments.released);
    else
        ping(client, endpoint);
    return flushOutput();
}

} // namespace

int main(int argc, char* argv[]) {
    keepTitle(argc, argv);
    const Arguments arguments = parseCommandLine(argc, argv);
    Endpoint endpoint;
    std::optional<Endpoint> admin;
    boost::shared_ptr<ControlClient> client;
    try {
        try {
            if (arguments.subcommand == Subcommand::holders ||
                arguments.subcommand == Subcommand::status)
                admin = findAdmin(arguments);
            endpoint = findEndpoint(arguments, admin);
            client = makeControlClient(endpoint);
        } catch (const TokenException& failure) {
            std::cerr << "tokenctl: " << failure.getExplanation() << std::endl;
            return exitSettings;
        }
        return perform(*client, arguments, endpoint, admin);
    } catch (const std::system_error& failure) {
        std::cerr << "tokenctl: " << failure.what() << std::endl;
        return exitSystem;
    } catch (const std::exception& failure) {
        std::cerr << "tokenctl: " << endpoint.host << ":" << endpoint.port << ": "
                  << explain(failure) << std::endl;
        return exitUnreachable;
    }
}
