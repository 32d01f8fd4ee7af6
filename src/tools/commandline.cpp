#include "tools/commandline.h"

#include "base/nvversion.h"
#include "tools/exitstatus.h"
#include "tools/release.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <boost/algorithm/string/erase.hpp>
#include <cstdlib>
#include <iostream>
#include <memory>

namespace norvane::tools {

namespace {

/// More could not end before the lease can: see HostTokenClient::setTimeToEnd().
constexpr double longestGrace = 3;
/// A year: for ever is what an option without a value means.
constexpr double longestTime = 366.0 * 24 * 60 * 60;

/// A number of seconds; nothing at all where the option may stand without a value.
CLI::Validator secondsFrom(double least, double most) {
    return {[least, most](std::string& text) {
                double seconds = 0;
                if (text.empty() || (CLI::detail::lexical_cast(text, seconds) && seconds >= least &&
                                     seconds <= most))
                    return std::string();
                std::ostringstream wanted;
                wanted.precision(10);
                wanted << "'" << text << "' is no number of seconds from " << least << " to "
                       << most;
                return wanted.str();
            },
            ""};
}

/// Of HOST:PORT; nothing if the text is none.
std::optional<Endpoint> parseEndpoint(const std::string& text) {
    const auto colon = text.rfind(':');
    unsigned short port = 0;
    if (colon == 0 || colon == std::string::npos ||
        !CLI::detail::lexical_cast(text.substr(colon + 1), port) || port == 0)
        return std::nullopt;
    return Endpoint{text.substr(0, colon), port, std::nullopt};
}

std::string judgeEndpoint(const std::string& text) {
    return parseEndpoint(text) ? "" : "'" + text + "' is not HOST:PORT";
}

BootClock::duration graceOf(double seconds) {
    return std::chrono::duration_cast<BootClock::duration>(std::chrono::duration<double>(seconds));
}

/// Shows names as they are written: an option that says no to something is one like any other.
class PlainFormatter : public CLI::Formatter {
public:
    std::string make_option_name(const CLI::Option* option, bool isPositional) const override {
        return boost::erase_all_copy(CLI::Formatter::make_option_name(option, isPositional),
                                     "{false}");
    }
};

/// Tells that the command stands behind the options, and what its end means.
class RunFormatter : public PlainFormatter {
public:
    std::string make_usage(const CLI::App*, std::string) const override {
        return "Usage: tokenctl run [OPTIONS] -- COMMAND [ARG...]\n";
    }
};

constexpr auto serverHelp = "The options of tokenctl --help say where the server is.";
constexpr auto runHelp =
    "Exit status: the command's own, or 128 and the number of the signal that killed it;\n"
    "64 wrong usage, 69 server unreachable, 70 token lost, 71 no process or thread to be had,\n"
    "75 no token, 78 unusable settings, 126 command not executable, 127 command not found.\n";

void addServer(CLI::App& application, Arguments& arguments) {
    application.add_option("--server", arguments.server, "The server's host name or address")
        ->option_text("HOST")
        ->take_last();
    application.add_option("--port", arguments.port, "The server's port, with TLS that of TLS")
        ->option_text("N")
        ->check(CLI::Range(1, 65535))
        ->take_last();
    application
        .add_option("--config", arguments.config,
                    "A settings file with TOKEN_SERVER and PORT (else the one that NORVANE_CONFIG "
                    "names, else localhost and 7462)")
        ->option_text("FILE")
        ->take_last();
    application
        .add_option_function<std::string>(
            "--admin",
            [&arguments](const std::string& text) { arguments.admin = parseEndpoint(text); },
            "The server's admin port, for holders and status (else the settings file's ADMIN_PORT)")
        ->option_text("HOST:PORT")
        ->check(CLI::Validator(judgeEndpoint, ""))
        ->take_last();
}

void addTls(CLI::App& application, Arguments& arguments) {
    const auto add = [&](const char* name, std::string& file, const char* help) {
        return application.add_option(name, file, help)->option_text("FILE")->take_last();
    };
    auto* const ca = add("--ca", arguments.tlsFiles.ca,
                         "The certificates of the authorities that the server's must be signed by "
                         "(else TLS_CA, else those that the system trusts); with TLS");
    auto* const certificate = add("--cert", arguments.tlsFiles.certificate,
                                  "Your own certificate (else TLS_CLIENT_CERT); with TLS");
    auto* const key =
        add("--key", arguments.tlsFiles.key, "Its key (else TLS_CLIENT_KEY); with TLS");
    certificate->needs(key);
    key->needs(certificate);
    application.add_flag_function(
        "--tls,!--no-tls", [&arguments](std::int64_t count) { arguments.tls = count > 0; },
        "Use TLS, or do not (else as the settings file has a TLS_PORT)");
    for (auto* const file : {ca, certificate})
        file->each(
            [&arguments](const std::string&) { arguments.tls = arguments.tls.value_or(true); });
}

CLI::App* addRun(CLI::App& application, RunOptions& options) {
    auto* const run = application.add_subcommand("run", "Hold a token while a command runs");
    run->formatter(std::make_shared<RunFormatter>());
    run->footer(std::string(runHelp) + serverHelp);
    run->add_option_function<std::string>(
           "--wait",
           [&options](const std::string& seconds) {
               options.waits = true;
               if (!seconds.empty())
                   options.waitSeconds = std::stod(seconds);
           },
           "Wait for a token if none is free, for ever or for so long")
        ->option_text("[=SECONDS]")
        ->expected(0, 1)
        ->default_str("")
        ->check(secondsFrom(0, longestTime));
    options.conflictExitCode = exitNoToken;
    run->add_option("--conflict-exit-code", options.conflictExitCode,
                    "The exit status when there is no token, instead of 75")
        ->option_text("N")
        ->check(CLI::Range(0, 255));
    run->add_flag("--release-early", options.command.releaseEarly,
                  "Give the token back when the command ends, even if processes that it has "
                  "started live on");
    run->add_option_function<std::string>(
           "--label", [&options](const std::string& text) { options.label = text; },
           "What the server shows for the token, instead of user, host and command; nothing if "
           "empty")
        ->option_text("TEXT")
        ->expected(0, 1)
        ->default_str("")
        ->take_last();
    options.command.grace = graceOf(longestGrace);
    run->add_option_function<double>(
           "--grace", [&options](double seconds) { options.command.grace = graceOf(seconds); },
           "The time between SIGTERM and SIGKILL for a command whose token is lost: 3 at most, "
           "which is the default")
        ->option_text("SECONDS")
        ->check(secondsFrom(0, longestGrace));
    return run;
}

CLI::App* addStatus(CLI::App& application, StatusOptions& options) {
    auto* const status = application.add_subcommand("status", "Show how full the pool is");
    status->footer(serverHelp);
    status->add_flag("--json", options.json, "As a JSON object on one line");
    status
        ->add_option_function<std::string>(
            "--watch",
            [&options](const std::string& seconds) {
                options.watch = seconds.empty() ? 1 : std::stod(seconds);
            },
            "Look again each second, or after so many, until ended")
        ->option_text("[=SECONDS]")
        ->expected(0, 1)
        ->default_str("")
        ->check(secondsFrom(0.01, longestTime));
    return status;
}

CLI::App* addHolders(CLI::App& application, HoldersOptions& options) {
    auto* const holders = application.add_subcommand("holders", "Show who holds the tokens");
    holders->footer(serverHelp);
    holders->add_flag("--json", options.json, "As the server's admin port gives them");
    return holders;
}

CLI::App* addRelease(CLI::App& application, std::vector<std::string>& ids) {
    auto* const release =
        application.add_subcommand("release", "Take tokens away from whoever holds them");
    release->footer(serverHelp);
    release->add_option("ID", ids, "The tokens' ids")
        ->required()
        ->check(CLI::Validator([](const std::string& text) { return judgeTokenId(text); }, ""));
    return release;
}

/// The words before "--"; those behind it are the command to run.
std::vector<std::string> splitOffCommand(int argc, char* argv[], CommandOptions& options) {
    std::vector<std::string> words(argv + 1, argv + argc);
    const auto end = std::find(words.begin(), words.end(), "--");
    if (end != words.end())
        options.words.assign(end + 1, words.end());
    words.erase(end, words.end());
    std::reverse(words.begin(), words.end()); // as the parser wants them
    return words;
}

/// Throws CLI::ParseError for a command line that the parser itself lets pass.
void check(const CLI::App& application, const CLI::App& run, const CommandOptions& options) {
    const auto rest = application.remaining(true);
    const std::string words = CLI::detail::join(rest, " ");
    if (run.parsed() && options.words.empty())
        throw CLI::ValidationError("the command stands behind --: tokenctl run [OPTIONS] -- " +
                                   (rest.empty() ? "COMMAND [ARG...]" : words));
    if (application.get_subcommands().empty())
        throw CLI::ValidationError((rest.empty() ? "a subcommand is missing"
                                                 : "there is no subcommand '" + rest[0] + "'") +
                                   ": run, status, holders, release or ping");
    if (!rest.empty())
        throw CLI::ValidationError("not understood: " + words);
    if (!run.parsed() && !options.words.empty())
        throw CLI::ValidationError("only run takes a command behind --");
}

} // namespace

int flushOutput() {
    if (std::cout.flush())
        return exitOk;
    std::cerr << "tokenctl: standard output cannot be written" << std::endl;
    return exitNoOutput;
}

Arguments parseCommandLine(int argc, char* argv[]) {
    Arguments arguments;
    CLI::App application(
        "Holds a token of a token server around a command, and shows the pool and its holders.",
        "tokenctl");
    application.set_version_flag("--version", "tokenctl " + NVVersion::getVersion());
    application.formatter(std::make_shared<PlainFormatter>());
    addServer(application, arguments);
    addTls(application, arguments);
    const auto* const run = addRun(application, arguments.run);
    const auto* const status = addStatus(application, arguments.status);
    const auto* const holders = addHolders(application, arguments.holders);
    const auto* const release = addRelease(application, arguments.released);
    application.add_subcommand("ping", "Ask the server whether it is there")->footer(serverHelp);
    application.require_subcommand(0, 1); // check() names what is wrong
    application.allow_extras();
    application.failure_message([](const CLI::App* failed, const CLI::Error& error) {
        return "tokenctl: " + CLI::FailureMessage::simple(failed, error);
    });
    for (auto* const subcommand : application.get_subcommands({}))
        subcommand->fallthrough()->allow_extras();
    try {
        application.parse(splitOffCommand(argc, argv, arguments.run.command));
        check(application, *run, arguments.run.command);
    } catch (const CLI::ParseError& error) {
        if (application.exit(error) != 0)
            std::exit(exitUsage);
        std::exit(flushOutput());
    }
    arguments.subcommand = run->parsed()       ? Arguments::Subcommand::run
                           : status->parsed()  ? Arguments::Subcommand::status
                           : holders->parsed() ? Arguments::Subcommand::holders
                           : release->parsed() ? Arguments::Subcommand::release
                                               : Arguments::Subcommand::ping;
    return arguments;
}

} // namespace norvane::tools
