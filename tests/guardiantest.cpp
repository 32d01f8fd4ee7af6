#include "scriptedserver.h"
#include "testserver.h"
#include "tokenctl.h"
#include "tools/exitstatus.h"

#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace norvane::tools {
namespace {

namespace fs = std::filesystem;

/// Whether all of the process group end within 10 seconds; those that nobody has reaped count.
bool ends(pid_t group) {
    return becomes([group] {
        for (const auto& process : fs::directory_iterator("/proc")) {
            if (std::atoi(process.path().filename().c_str()) == 0)
                continue;
            std::istringstream status(readFile(process.path() / "stat"));
            std::string id, name, state, parent;
            pid_t of = 0;
            if (status >> id >> name >> state >> parent >> of && of == group && state != "Z")
                return false;
        }
        return true;
    });
}

/// The guardian among the process's children; 0 if there is none but the one given.
pid_t findGuardian(pid_t parent, pid_t other = 0) {
    const std::string id = std::to_string(parent);
    std::istringstream children(readFile("/proc/" + id + "/task/" + id + "/children"));
    for (pid_t child = 0; children >> child;)
        if (child != other &&
            readFile("/proc/" + std::to_string(child) + "/comm") == "lease-guardian\n")
            return child;
    return 0;
}

TEST(Guardian, EndsTheGroupOfAKilledTokenctl) {
    TestServer server(1);
    auto held =
        run(server.port, "sh -c 'trap \"\" TERM; sleep 60' & trap 'echo term' TERM; echo $$; wait",
            {"--grace=0.3"});
    ASSERT_TRUE(held.waitForOutput("\n"));
    const pid_t group = std::stoi(held.output());
    pid_t guardian = 0;
    ASSERT_TRUE(becomes([&] { return (guardian = findGuardian(held.id)) > 0; }));
    const fs::directory_iterator open("/proc/" + std::to_string(guardian) + "/fd");
    EXPECT_EQ(std::distance(begin(open), end(open)), 1) << "others wait for its descriptors";
    EXPECT_NE(getsid(guardian), getsid(held.id));
    sendSignal(guardian, SIGALRM); // it does not hear that
    boost::this_thread::sleep(boost::posix_time::milliseconds(20));
    EXPECT_EQ(findGuardian(held.id), guardian);
    EXPECT_EQ(readFile("/proc/" + std::to_string(guardian) + "/cmdline").find("tokenctl"),
              std::string::npos);
    sendSignal(guardian, SIGSTOP); // as good as dead
    ASSERT_TRUE(becomes([&] { return findGuardian(held.id, guardian) > 0; }));
    held.signal(SIGKILL);
    EXPECT_TRUE(held.waitForOutput("term"));
    EXPECT_TRUE(ends(group));
}

TEST(Guardian, TheCommandHearsOfTheDeathOfBoth) {
    TestServer server(1);
    auto held =
        run(server.port, "trap 'echo term; exit' TERM; echo $$; while :; do sleep 0.01; done");
    ASSERT_TRUE(held.waitForOutput("\n"));
    pid_t guardian = 0;
    ASSERT_TRUE(becomes([&] { return (guardian = findGuardian(held.id)) > 0; }));
    held.signal(SIGSTOP); // it starts no other guardian
    sendSignal(guardian, SIGKILL);
    held.signal(SIGKILL);
    EXPECT_TRUE(held.waitForOutput("term"));
}

TEST(Guardian, EndsTheGroupOfAStoppedTokenctlBeforeTheLeaseEnds) {
    ScriptedServer server([refreshes = 0](const std::string& line) mutable {
        // The first is tried again.
        return boost::starts_with(line, "REFRESH") && ++refreshes == 1 ? ScriptedServer::hangUp
                                                                       : obliging("8")(line);
    });
    auto held = run(server.port,
                    "setsid sleep 60 & trap 'echo term' TERM; echo $! $$; kill -STOP $$; "
                    "sleep 60; sleep 60",
                    {"--grace=1"});
    ASSERT_TRUE(held.waitForOutput("\n"));
    std::istringstream ids(held.output());
    pid_t escaped = 0, group = 0;
    ids >> escaped >> group;
    ASSERT_TRUE(becomes([&] { return server.count("REFRESH") == 2; }));
    const auto refreshed = std::chrono::steady_clock::now();
    boost::this_thread::sleep(boost::posix_time::seconds(3)); // the guardian is told
    held.signal(SIGSTOP);
    EXPECT_TRUE(ends(group) && ends(escaped));
    EXPECT_TRUE(boost::ends_with(held.output(), "\nterm\n"));
    const auto passed = std::chrono::steady_clock::now() - refreshed;
    EXPECT_GT(passed, std::chrono::seconds(5)) << "the first lease counted";
    EXPECT_LT(passed, std::chrono::seconds(9)); // a second more: the machine may be busy
    held.signal(SIGCONT);
    EXPECT_EQ(held.wait(), exitLost);
}

TEST(Guardian, NothingRunsAndNoTokenIsKeptWhereNoProcessCanBegin) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can become a user with no other process";
    TestServer server(3);
    // Too few for the thread that takes, the one that refreshes, the guardian, the command.
    for (const char* processes : {"1", "2", "3"}) {
        // The descriptor, as that user may not be allowed to go where the program lies.
        Process held({"sh", "-c",
                      "exec 9<" TOKENCTL "; exec setpriv --reuid 54321 --clear-groups prlimit "
                      "--nproc=" +
                          std::string(processes) + " /proc/self/fd/9 run --wait --port " +
                          std::to_string(server.port) + " -- echo ran"},
                     // A sanitizer that looks for leaks would need a process for that.
                     {"NORVANE_CONFIG=", "ASAN_OPTIONS=detect_leaks=0"});
        EXPECT_EQ(held.wait(), exitSystem) << held.errors();
        EXPECT_EQ(held.output(), "") << processes;
    }
    EXPECT_EQ(TestClient(server.port).ask("NB_FREE_TOKENS\n"), "+OK 3");
}

} // namespace
} // namespace norvane::tools
