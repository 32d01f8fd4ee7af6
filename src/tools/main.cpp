// tokenctl: holds a token around a command, and shows how full the pool is.

#include "base/protocol.h"
#include "base/tokenexception.h"
#include "config/tokensettings.h"
#include "tools/exitstatus.h"
#include "tools/run.h"
#include "tools/status.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace {

using namespace norvane;
using namespace norvane::tools;

/// More could not end before the lease can: see HostTokenClient::setTimeToEnd().
constexpr double longestGrace = 3;

struct Arguments {
    std::string server;
    unsigned short port = 0;
    std::string config;
    RunOptions run;
    StatusOptions status;
};

/// What is given on the command line, else what the settings file says, else the defaults.
Endpoint findEndpoint(const Arguments& arguments) {
    Endpoint endpoint;
    endpoint.port = protocol::defaultPort;
    const char* const variable = std::getenv("NORVANE_CONFIG");
    const std::string file =
        arguments.config.empty() && variable != nullptr ? variable : arguments.config;
    if (!file.empty()) {
        const TokenSettings settings(file);
        endpoint.port = static_cast<unsigned short>(settings.getPort());
        if (arguments.server.empty())
            endpoint.host = settings.getTokenServer();
    }
    if (!arguments.server.empty())
        endpoint.host = arguments.server;
    if (arguments.port != 0)
        endpoint.port = arguments.port;
    return endpoint;
}

void addServer(CLI::App& application, Arguments& arguments) {
    application.add_option("--server", arguments.server, "The server's host name or address")
        ->take_last();
    application.add_option("--port", arguments.port, "The server's port")
        ->check(CLI::Range(1, 65535))
        ->take_last();
    application.add_option("--config", arguments.config,
                           "A settings file with TOKEN_SERVER and PORT (else NORVANE_CONFIG, else "
                           "localhost and 7462)");
}

CLI::App* addRun(CLI::App& application, Arguments& arguments) {
    auto* const run = application.add_subcommand(
        "run", "Hold a token while a command runs: tokenctl run [OPTIONS] -- COMMAND [ARG...]");
    run->add_option_function<std::string>(
           "--wait",
           [&arguments](const std::string& seconds) {
               arguments.run.waits = true;
               if (!seconds.empty())
                   arguments.run.waitSeconds = std::stod(seconds);
           },
           "Wait for a token if none is free, for ever or for --wait=SECONDS")
        ->expected(0, 1)
        ->default_str("")
        ->check(CLI::NonNegativeNumber | CLI::IsMember({""}));
    run->add_option("--conflict-exit-code", arguments.run.conflictExitCode,
                    "The exit status when there is no token")
        ->default_val(static_cast<int>(exitNoToken))
        ->check(CLI::Range(0, 255));
    run->add_option_function<double>(
           "--grace",
           [&arguments](double seconds) {
               arguments.run.grace = std::chrono::duration<double>(seconds);
           },
           "The seconds between SIGTERM and SIGKILL for the command when the token is lost")
        ->check(CLI::Range(0.0, longestGrace))
        ->default_str("3");
    arguments.run.grace = std::chrono::duration<double>(longestGrace);
    return run;
}

CLI::App* addStatus(CLI::App& application, Arguments& arguments) {
    auto* const status = application.add_subcommand("status", "Show how full the pool is");
    status->add_flag("--json", arguments.status.json, "As a JSON object");
    status
        ->add_option_function<std::string>(
            "--watch",
            [&arguments](const std::string& seconds) {
                arguments.status.watch = seconds.empty() ? 1 : std::stod(seconds);
            },
            "Look again each second, or each --watch=SECONDS, until ended")
        ->expected(0, 1)
        ->default_str("")
        ->check(CLI::PositiveNumber | CLI::IsMember({""}));
    return status;
}

/// The words before "--"; those behind it are the command to run.
std::vector<std::string> splitOffCommand(int argc, char* argv[], Arguments& arguments) {
    std::vector<std::string> words(argv + 1, argv + argc);
    const auto end = std::find(words.begin(), words.end(), "--");
    if (end != words.end())
        arguments.run.command.assign(end + 1, words.end());
    words.erase(end, words.end());
    std::reverse(words.begin(), words.end()); // as the parser wants them
    return words;
}

int perform(const CLI::App& run, const CLI::App& status, const Arguments& arguments) {
    Endpoint endpoint;
    try {
        endpoint = findEndpoint(arguments);
    } catch (const TokenException& failure) {
        std::cerr << "tokenctl: " << failure.getExplanation() << std::endl;
        return exitSettings;
    }
    try {
        if (run.parsed())
            return runWithToken(endpoint, arguments.run);
        if (status.parsed())
            printStatus(endpoint, arguments.status);
        else
            ping(endpoint);
        return exitOk;
    } catch (const std::exception& failure) {
        std::cerr << "tokenctl: " << endpoint.host << ":" << endpoint.port << ": "
                  << explain(failure) << std::endl;
        return exitUnreachable;
    }
}

} // namespace

int main(int argc, char* argv[]) {
    Arguments arguments;
    CLI::App application("Holds a token of a token server around a command, and shows the pool.",
                         "tokenctl");
    addServer(application, arguments);
    const auto* const run = addRun(application, arguments);
    const auto* const status = addStatus(application, arguments);
    application.add_subcommand("ping", "Ask the server whether it is there");
    application.require_subcommand(1);
    for (auto* const subcommand : application.get_subcommands({}))
        subcommand->fallthrough();
    try {
        application.parse(splitOffCommand(argc, argv, arguments));
        if (run->parsed() == arguments.run.command.empty())
            throw CLI::ValidationError("COMMAND", "run, and only run, needs a command behind --");
    } catch (const CLI::ParseError& error) {
        return application.exit(error) == 0 ? exitOk : exitUsage;
    }
    return perform(*run, *status, arguments);
}
