// Works while it holds a token. Where to find the token server stands in a settings file:
//
//     work etc/tokenserver.cfg

#include <norvane/base/tokenexception.h>
#include <norvane/client/tcptokenclient.h>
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

// A token that cannot be given back does not change how the work has ended. The program must not
// destroy a client that holds a token, however, nor keep the token from others for longer than it
// has to; so it ends at once, without any destructor, and the lease lapses by itself.
void giveBack(norvane::TokenClient& client, int status) {
    try {
        client.releaseToken();
    } catch (const std::exception& failure) {
        std::cerr << "The token stays taken until its lease lapses: " << failure.what()
                  << std::endl;
        std::_Exit(status);
    }
}

int workWithToken(const std::string& settingsFile) {
    const norvane::TokenSettings settings(settingsFile);
    norvane::TcpTokenClient client;
    client.setHost(settings.getTokenServer());
    client.setPort(static_cast<unsigned short>(settings.getPort()));
    try {
        client.takeToken();
    } catch (const norvane::TokenException& refusal) {
        // The server's own words (all tokens are taken), or that it cannot be reached.
        std::cerr << "No token: " << refusal.getExplanation() << std::endl;
        return EXIT_FAILURE;
    }

    std::set_terminate(tokenIsLost);
    int status = EXIT_SUCCESS;
    try {
        doTheWork();
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << std::endl;
        status = EXIT_FAILURE;
    }
    giveBack(client, status);
    return status;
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
        // Wrong settings, or the connection broke while the token was asked for.
        std::cerr << failure.what() << std::endl;
        return EXIT_FAILURE;
    }
}
