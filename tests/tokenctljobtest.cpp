#include "scriptedserver.h"
#include "testserver.h"
#include "tokenctl.h"
#include "tools/exitstatus.h"

#include <csignal>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

namespace norvane::tools {
namespace {

/// A program that has a terminal to itself.
class Terminal {
public:
    explicit Terminal(const Words& words) : program(words, {}, &descriptor) {}
    ~Terminal() { close(descriptor); }

    /// Types the text and waits, up to 10 seconds, for something to be shown behind all that was
    /// waited for before.
    void type(const std::string& text, const std::string& wanted) {
        EXPECT_EQ(write(descriptor, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        std::string shown;
        pollfd ready{descriptor, POLLIN, 0};
        char next = 0;
        while (shown.find(wanted) == std::string::npos && poll(&ready, 1, 10000) == 1 &&
               read(descriptor, &next, 1) == 1)
            shown += next;
        EXPECT_NE(shown.find(wanted), std::string::npos) << shown;
    }

private:
    int descriptor = -1;
    const Process program;
};

/// A script that tells whether its process group has the terminal.
const std::string whereItStands =
    "set -- $(cat /proc/$$/stat); [ $5 = $8 ] && echo in front || echo behind";

TEST(TokenctlJob, IsAJobLikeAnyOtherOfAShell) {
    TestServer server(1);
    const std::string run = std::string(TOKENCTL) + " run --server 127.0.0.1 --port " +
                            std::to_string(server.port) + " -- ";
    const std::string cat = run + "cat\n";
    Terminal shell({"env", "PS1=> ", "NORVANE_CONFIG=", "bash", "--norc", "--noediting", "-i"});
    shell.type("", "> ");
    shell.type(cat, "cat\r\n");
    shell.type("one\n", "one\r\none\r\n"); // the terminal's echo, then cat's
    shell.type("\x1a", "cat\r\n> ");
    shell.type("fg\n", "cat\r\n");
    shell.type("two\n", "two\r\ntwo\r\n");
    shell.type("\x03", "> ");
    shell.type("echo status $?\n", "status 130\r\n> ");
    EXPECT_EQ(server.log.count("** Token released"), 1);

    // Who shares its group hears what is typed too.
    shell.type("sh -c '" + run + "cat; echo next'\n", "next'\r\n");
    shell.type("one\n", "one\r\none\r\n");
    shell.type("\x1a", "> ");
    shell.type("fg\n", "next'\r\n");
    shell.type("two\n", "two\r\ntwo\r\n");
    shell.type("\x03", "> ");
    shell.type("echo status $?\n", "status 130\r\n> ");

    // The rest of a pipeline may want the terminal.
    shell.type(run + "sh -c '" + whereItStands + "'\n", "in front\r\n");
    shell.type(run + "sh -c '" + whereItStands + "' | cat\n", "behind\r\n");
    shell.type("(trap '' INT; " + run + "sh -c '" + whereItStands + "')\n", "behind\r\n");

    // Where no shell could continue it, it is not stopped, and does not keep the token.
    shell.type("(" + cat.substr(0, cat.size() - 1) + " /dev/tty &) \n", "> ");
    EXPECT_TRUE(becomes([&] { return server.log.count("** Token released") == 6; }));
}

TEST(TokenctlJob, StoppedForLongerThanItsLeaseItDoesNotGoOn) {
    ScriptedServer server(obliging("2"));
    // A part of the command does not hear the signal. The rest is no shell that may just be
    // forking.
    auto held = run(server.port, "(trap '' TSTP; while echo; do sleep 0.01; done) & exec sleep 60");
    ASSERT_TRUE(held.waitForOutput("\n"));
    held.signal(SIGTSTP);
    ASSERT_TRUE(becomes([&] { return isStopped(held.id); }));
    const std::string before = held.output();
    boost::this_thread::sleep(boost::posix_time::seconds(2));
    held.signal(SIGCONT);
    EXPECT_EQ(held.wait(), exitLost);
    EXPECT_EQ(held.output(), before);
}

TEST(TokenctlJob, DoesNotStopWhereNobodyCouldContinueIt) {
    TestServer server(1);
    Terminal alone({TOKENCTL, "run", "--server", "127.0.0.1", "--port", std::to_string(server.port),
                    "--", "cat"});
    alone.type("one\n", "one\r\none\r\n");
    alone.type("\x1atwo\n", "two\r\ntwo\r\n");
}

TEST(TokenctlJob, SaysHowManyAreBeforeIt) {
    ScriptedServer server([waits = 0](const std::string& line) mutable {
        if (line != "WAIT_TOKEN")
            return obliging("120")(line);
        boost::this_thread::sleep(boost::posix_time::milliseconds(++waits == 1 ? 3000 : 0));
        return std::string(waits == 1 ? "+OK WAIT 2\n" : "");
    });
    Terminal waiting({TOKENCTL, "run", "--server", "127.0.0.1", "--port",
                      std::to_string(server.port), "--wait", "--", "true"});
    waiting.type("", ": no token yet; waiting\r\n");
    waiting.type("", ": 2 before you; waiting\r\n");
}

TEST(TokenctlJob, NeverTakesAnEndForAToken) {
    TestServer server(0);
    auto conflict = run(server.port, "echo ran", {"--conflict-exit-code", "0"});
    EXPECT_EQ(conflict.wait(), 0);
    EXPECT_EQ(conflict.output() + conflict.errors(), "");

    TestServer free(1);
    std::signal(SIGCHLD, SIG_IGN);                                 // inherited
    auto held = run(free.port, "sleep 0.1; exit 5", {"--wait=0"}); // ends while the server answers
    std::signal(SIGCHLD, SIG_DFL);
    EXPECT_EQ(held.wait(), 5);
}

} // namespace
} // namespace norvane::tools
