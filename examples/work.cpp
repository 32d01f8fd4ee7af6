// Works while it holds a token. Where to find the token server stands in a settings file:
//
//     work etc/tokenserver.cfg

#include <norvane/client/tokenclients.h>
#include <norvane/client/tokenerrors.h>
#include <norvane/client/tokenguard.h>
#include <norvane/config/tokensettings.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

namespace {

void doTheWork() {
    std::cout << "Working with a token; press Enter to end." << std::endl;
    std::string line;
    std::getline(std::cin, line);
}

// Some people would rather hear of it from this program than from the runtime. The refresh thread
// calls this when the token may be lost: the work has to end here and now, so nothing is saved that
// could take long, and nothing that the other threads may be changing.
[[noreturn]] void tokenIsLost() {
    std::cerr << "The token is lost, so the work ends unfinished." << std::endl;
    std::_Exit(EXIT_FAILURE);
}

int workWithToken(const std::string& settingsFile) {
    // By TLS where the settings have a TLS_PORT.
    const auto client = norvane::createTokenClient(norvane::TokenSettings(settingsFile));
    client->setRefreshRetry(true); // a short loss of the network does not end the work
    client->setLabel("example");   // for whoever looks at the server to see who holds its tokens
    try {
        const norvane::TokenGuard token(*client);
        std::set_terminate(tokenIsLost);
        doTheWork();
        return EXIT_SUCCESS;
    } catch (const norvane::TokenRefused& refusal) {
        // The server's own words: all tokens are taken.
        std::cerr << "No token:" << refusal.getExplanation() << std::endl;
    } catch (const norvane::ServerNotReached& failure) {
        std::cerr << "No token server: " << failure.getReason().message() << std::endl;
    }
    return EXIT_FAILURE;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::cerr << "Usage: work SETTINGS-FILE" << std::endl;
        return EXIT_FAILURE;
    }
    try {
        return workWithToken(argv[1]);
    } catch (const std::exception& failure) {
        // Wrong settings, a connection that broke while the token was asked for, or the work's own.
        std::cerr << failure.what() << std::endl;
        return EXIT_FAILURE;
    }
}
