#include "tokenctl.h"
#include "scriptedserver.h"
#include "testserver.h"
#include "tools/exitstatus.h"

#include <algorithm>
#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/smart_ptr/scoped_ptr.hpp>
#include <boost/thread/thread.hpp>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

namespace norvane::tools {
namespace {

using std::chrono::steady_clock;

TEST(Tokenctl, ExitStatusSaysWhatHappened) {
    TestServer server(1);
    const TemporaryFile script("#!/bin/sh\n");
    const TemporaryFile noServer("PORT=1\n");
    const TemporaryFile badPort("TOKEN_SERVER=127.0.0.1\nPORT=70000\n");
    const std::pair<int, Words> cases[] = {
        {0, {"ping"}},
        {0, {"status"}},
        {7, {"run", "--", "sh", "-c", "test \"$TOKEN_HELD\" = 1 && exit 7"}},
        {exitSignal + SIGKILL, {"run", "--", "sh", "-c", "kill -9 $$"}},
        {exitNotFound, {"run", "--", "/no/such/command"}},
        {exitCannotRun, {"run", "--", script.name}},
        {exitUnreachable, {"run", "--port", "1", "--", "true"}},
        {-SIGINT, {"run", "--", "sh", "-c", "kill -INT $$"}},
        {exitSignal + SIGINT, {"run", "--", "sh", "-c", "exit 130"}},
        {exitNotFound, {"run", "--wait=0", "--port", "1", "--", "no-such-command"}},
        {exitUnreachable, {"status", "--port", "1"}},
        {exitUsage, {"run", "true"}},
        {exitUsage, {"pong"}},
        {exitUsage, {"run", "--grace", "4", "--", "true"}},
        {exitUsage, {"ping", "--", "true"}},
        {exitUsage, {}},
        {exitUsage, {"release", "1x"}},
        {exitUnreachable, {"holders", "--admin", "127.0.0.1:1"}},
        {exitOk, {"status", "--admin", "127.0.0.1:1"}},
        {exitSettings, {"holders"}},
        {exitSettings, {"ping", "--config", "/no/such/file"}},
    };
    for (const auto& [status, words] : cases) {
        auto process = tokenctl(server.port, words);
        EXPECT_EQ(process.wait(), status) << testing::PrintToString(words) << process.errors();
    }
    const std::string port = std::to_string(server.port);
    for (const std::string& words : {"status --port " + port, std::string("run --help")}) {
        Process unheard({"sh", "-c", TOKENCTL " " + words + " >/dev/full"});
        EXPECT_EQ(unheard.wait(), exitNoOutput) << words;
    }
    const std::pair<std::string, std::string> files[] = {
        {noServer.name, "TOKEN_SERVER"},
        {badPort.name, "'PORT' in file [" + badPort.name},
        {"/no/such/file", "NORVANE_CONFIG: Cannot open"}};
    for (const auto& [file, message] : files) {
        Process settings({TOKENCTL, "ping"}, {"NORVANE_CONFIG=" + file});
        EXPECT_EQ(settings.wait(), exitSettings);
        EXPECT_NE(settings.errors().find(message), std::string::npos) << settings.errors();
    }
    Process local({TOKENCTL, "ping", "--port", port}, {"NORVANE_CONFIG=" + noServer.name});
    EXPECT_EQ(local.wait(), exitOk);
    ScriptedServer stranger([](const std::string& line) {
        return line == "GET_TIMEOUT" ? "+OK 120\n" : "HTTP/1.1 400 Bad Request\n";
    });
    EXPECT_EQ(run(stranger.port, "").wait(), exitUnreachable);

    EXPECT_EQ(server.log.count("** Token taken"), 5);
    TestClient holder(server.port);
    holder.take(); // all are back
    EXPECT_EQ(run(server.port, "").wait(), exitNoToken);
    EXPECT_EQ(run(server.port, "", {"--wait=0.1", "--conflict-exit-code", "9"}).wait(), 9);
    auto status = tokenctl(server.port, {"status", "--json"});
    EXPECT_EQ(status.wait(), 0);
    EXPECT_EQ(status.output(), "{\"version\":30,\"tokens\":1,\"taken\":1,\"free\":0}\n");
}

/// The options that are named between begin, which ends a line, and end.
std::set<std::string> optionsIn(const std::string& text, const std::string& begin = "",
                                const std::string& end = "") {
    static const std::regex name("--[a-z]+(-[a-z]+)*");
    const auto from = text.find(begin);
    EXPECT_NE(from, std::string::npos) << begin;
    const std::string part =
        text.substr(from, end.empty() ? end.npos : text.find(end, from + begin.size()) - from);
    return {std::sregex_token_iterator(part.begin(), part.end(), name), {}};
}

TEST(Tokenctl, HelpCompletionAndManualNameTheSameOptions) {
    const std::string completion = readFile(SOURCE_DIR "/src/tools/tokenctl.bash-completion");
    const std::string manual = readFile(SOURCE_DIR "/man/tokenctl.1.scd");
    const auto helpOf = [](const Words& words) {
        const Process help(words);
        EXPECT_EQ(help.wait(), 0);
        return optionsIn(help.output());
    };
    auto completed = optionsIn(completion, "local options=", "\n");
    auto explained = optionsIn(manual, "# SERVER OPTIONS\n", "\n# ");
    completed.merge(optionsIn(completion, "    *) options+=", "\n"));
    explained.merge(optionsIn(manual, "\n*tokenctl* [_subcommand_]", "\n#"));
    const auto named = helpOf({TOKENCTL, "--help"});
    EXPECT_EQ(completed, named);
    EXPECT_EQ(explained, named);
    for (const std::string subcommand : {"run", "status", "holders", "release"}) {
        const bool hasOwn = subcommand != "release";
        const std::string title = "\n# " + boost::to_upper_copy(subcommand) + "\n";
        auto own = helpOf({TOKENCTL, subcommand, "--help"});
        EXPECT_EQ(own.erase("--help"), 1U);
        EXPECT_EQ(optionsIn(manual, title, "\n# "), own) << subcommand;
        EXPECT_EQ(
            optionsIn(completion,
                      hasOwn ? "\n    " + subcommand + ") options+=" : "\n    release | ping)",
                      "\n    "),
            own);
    }
}

TEST(Tokenctl, TokenIsHeldUntilTheWholeGroupHasEnded) {
    TestServer server(1);
    // What the command leaves behind says whose child it has become.
    const std::string lateChild =
        "(trap '' HUP; sleep 0.3; exec sh -c 'cut -d\" \" -f4 /proc/$$/stat') & echo ready; wait";
    auto held = run(server.port, lateChild);
    ASSERT_TRUE(held.waitForOutput("ready\n"));
    held.signal(SIGUSR1); // to the command alone
    EXPECT_EQ(held.wait(), exitSignal + SIGUSR1);
    EXPECT_EQ(held.output(), "ready\n" + std::to_string(held.id) + "\n");
    auto hungUp = run(server.port, "sleep 60 & echo ready; wait");
    ASSERT_TRUE(hungUp.waitForOutput("ready\n"));
    hungUp.signal(SIGHUP);
    EXPECT_EQ(hungUp.wait(), exitSignal + SIGHUP);
    auto stopped = run(server.port, "trap 'exit 3' TERM; echo $$; kill -STOP $$; sleep 60");
    ASSERT_TRUE(becomes([&] { return isStopped(std::atoi(stopped.output().c_str())); }));
    stopped.signal(SIGTERM);
    EXPECT_EQ(stopped.wait(), 3) << "it is not continued";
    for (int round = 0; round < 4; ++round) // timeout sends its signal twice
        EXPECT_EQ(Process({"timeout", "0.2", TOKENCTL, "--server", "127.0.0.1", "--port",
                           std::to_string(server.port), "run", "--", "sleep", "60"},
                          {"NORVANE_CONFIG="})
                      .wait(),
                  124);
    EXPECT_EQ(server.log.count("** Token released"), 7);

    std::optional<TemporaryFile> gate(std::in_place);
    auto early = run(server.port,
                     "(while [ -e " + gate->name + " ]; do sleep 0.01; done; echo late) & exit 4",
                     {"--release-early"});
    EXPECT_EQ(early.wait(), 4);
    EXPECT_EQ(early.output(), "");
    EXPECT_EQ(server.log.count("** Token released"), 8);
    gate.reset();
    EXPECT_TRUE(early.waitForOutput("late\n")) << "nobody ends it";
}

TEST(Tokenctl, WaitsForATokenOrASignal) {
    TestServer server(1, {}, true, "", [](TokenServer& made) { made.setQueue(true); });
    TestClient holder(server.port);
    const std::string id = holder.take();
    const TemporaryFile order;
    const auto enter = [&](const std::string& name, std::size_t number) {
        auto waiting = run(server.port, "echo " + name + " >>" + order.name, {"--wait"});
        EXPECT_TRUE(server.hasWaiting(number));
        return waiting;
    };
    const auto killed = enter("killed", 1);
    const auto interrupted = enter("interrupted", 2);
    const auto first = enter("first", 3);
    const auto second = enter("second", 4);
    killed.signal(SIGKILL);
    EXPECT_EQ(killed.wait(), -SIGKILL); // until then the token may go to it
    interrupted.signal(SIGTERM);
    EXPECT_EQ(interrupted.wait(), exitSignal + SIGTERM);
    EXPECT_EQ(holder.ask("RELEASE_TOKEN " + id + "\n"), "+OK Token released");
    EXPECT_EQ(first.wait() + second.wait(), 0) << first.errors() << second.errors();
    EXPECT_EQ(readFile(order.name), "first\nsecond\n");

    server.stop();
    auto watching = tokenctl(server.port, {"status", "--watch=0.01"});
    EXPECT_TRUE(watching.waitForOutput("error"));
    // Its reader goes while there is nothing new to be written.
    EXPECT_EQ(Process({"bash", "-c",
                       "set -o pipefail; " TOKENCTL " status --watch=0.01 --port " +
                           std::to_string(server.port) + " | head -n 1"})
                  .wait(),
              exitSignal + SIGPIPE);
    auto patient = run(server.port, "echo late", {"--wait"});
    EXPECT_TRUE(becomes([&] { return !patient.errors().empty(); }));
    const TemporaryFile settings("NB_TOKENS=1\nPORT=" + std::to_string(server.port) + "\n");
    Process again({TOKENSERVER, "-X"}, {"NORVANE_CONFIG=" + settings.name});
    EXPECT_EQ(patient.wait(), 0);
    EXPECT_TRUE(becomes([&] { return boost::ends_with(watching.output(), "free 1\n"); }));
    const std::string told = patient.errors();
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
}

TEST(Tokenctl, ASignalEndsAnExchange) {
    const std::pair<std::string, int> cases[] = {
        {"GET", SIGINT}, {"RELEASE", SIGINT}, {"RELEASE", SIGTERM}};
    for (const auto& [word, number] : cases) {
        ScriptedServer server([&word = word](const std::string& line) {
            return boost::starts_with(line, word) ? "" : obliging("120")(line);
        });
        auto held = run(server.port, "", {"--wait"});
        ASSERT_TRUE(becomes([&, &word = word] { return server.count(word) == 1; }));
        const auto start = steady_clock::now();
        held.signal(number);
        EXPECT_EQ(held.wait(), -number);
        EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(10)); // of the exchange's 20
        const bool mayBeHeld = held.errors().find("until its lease lapses") != std::string::npos;
        EXPECT_EQ(mayBeHeld, word == "RELEASE");
    }
}

TEST(Tokenctl, ARefusedRefreshEndsAllThatTheCommandHasStarted) {
    ScriptedServer server([](const std::string& line) {
        return boost::starts_with(line, "REFRESH") ? "-ERR No such token.\n" : obliging("3")(line);
    });
    // One that leaves the group, as timeout(1) does, and one that was there before the command.
    const std::string port = std::to_string(server.port);
    Process held({"sh", "-c",
                  "sleep 60 & echo $!; exec " TOKENCTL " run --port " + port +
                      " -- sh -c 'setsid -f sh -c \"trap \\\"\\\" TERM; echo \\$\\$;"
                      " exec sleep 60\"; exec sleep 60'"},
                 {"NORVANE_CONFIG="});
    EXPECT_EQ(held.wait(), exitLost);
    EXPECT_TRUE(boost::starts_with(held.errors(), "tokenctl: the token was lost, so the command "
                                                  "was ended: the server refused"))
        << held.errors();
    std::istringstream ids(held.output());
    pid_t stranger = 0, escaped = 0;
    ASSERT_TRUE(ids >> stranger >> escaped) << held.output();
    EXPECT_EQ(kill(escaped, 0), -1);
    EXPECT_EQ(kill(stranger, 0), 0);
}

TEST(Tokenctl, ALossWithoutDescriptorsEndsAllOrSaysThatItCouldNot) {
    const std::string script =
        "setsid -f sh -c 'echo $$; exec sleep 60 >&2' | { read id; echo $id; }; kept=$(ls -l "
        "/proc/$PPID/fd | sed -n 's,.* \\(.*\\) -> /$,\\1,p' | sort -n | tail -n 1); prlimit "
        "--pid $PPID --nofile=";
    for (const bool hasReserve : {true, false}) {
        const ScriptedServer server(obliging("3"));
        auto held = run(server.port, script + (hasReserve ? "$((kept + 1))" : "3") + "; sleep 60");
        EXPECT_EQ(held.wait(), exitLost);
        EXPECT_EQ(held.errors().find("could not look") == std::string::npos, hasReserve);
        EXPECT_TRUE(!hasReserve || kill(std::stoi(held.output()), 0) == -1) << held.errors();
    }
}

TEST(Tokenctl, HearsSignalsAndReapsAsProcess1OfAContainer) {
    const TestServer server(1);
    const std::string command =
        "exec unshare -fp --mount-proc --kill-child " TOKENCTL " run --port " +
        std::to_string(server.port) + R"( -- sh -c 'orphan=$(sh -c "sleep 0.1 >&2 & echo \$!")
           timeout 10 tail -s 0.01 --pid=$orphan -f /dev/null && kill -$NUMBER 1; exec sleep 20')";
    for (const int number : {SIGINT, SIGTERM}) {
        const Process container({"sh", "-c", command}, {"NUMBER=" + std::to_string(number)});
        if (container.wait() == EXIT_FAILURE) // of unshare
            GTEST_SKIP() << container.errors();
        EXPECT_EQ(container.wait(), exitSignal + number) << container.errors();
    }
    EXPECT_EQ(server.log.count("** Token released"), 2);
}

/// A script whose shell writes "term" at SIGTERM, which it hears only if it is continued, and
/// whose child does not hear it at all; the output begins with their process group.
const std::string stubborn =
    "sh -c 'trap \"\" TERM; sleep 60' & trap 'echo term' TERM; echo $$; kill -STOP $$; wait";

TEST(Tokenctl, LostTokenEndsTheWholeProcessGroupBeforeTheLeaseEnds) {
    for (const auto& answer : {std::string(), ScriptedServer::hangUp}) {
        ScriptedServer server([answer](const std::string& line) {
            return boost::starts_with(line, "REFRESH") ? answer : obliging("6")(line);
        });
        auto held = run(server.port, stubborn); // the grace is cut, as there is no more time
        const auto start = steady_clock::now(); // a little before the take
        ASSERT_TRUE(held.waitForOutput("\n"));
        const pid_t group = std::stoi(held.output());
        EXPECT_EQ(held.wait(), exitLost);
        EXPECT_EQ(kill(-group, 0), -1) << held.errors();
        EXPECT_TRUE(boost::ends_with(held.output(), "\nterm\n")) << "no time to end";
        // Of a silent server the refresh, or the end of its time, is heard of first.
        EXPECT_NE(held.errors().find(answer.empty() ? "time" : "End of file"), std::string::npos)
            << held.errors();
        // A second more than the lease: the machine may be busy.
        EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(7)) << answer;
    }
}

} // namespace
} // namespace norvane::tools
