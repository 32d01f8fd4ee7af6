#include "server/tokenserver.h"

#include "base/tokenexception.h"
#include "randomsource.h"
#include "testserver.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace norvane {
namespace {

using boost::posix_time::seconds;

/// What the exception says that the call throws.
template <typename Call>
std::string refusal(Call call) {
    try {
        call();
    } catch (const NVException& exception) {
        EXPECT_EQ(std::filesystem::path(exception.getFileName()).stem(), "tokenserver");
        return exception.toString();
    }
    return "no exception";
}

TEST(TokenServer, LogsEffectiveChangesOnly) {
    std::ostringstream log;
    TestClock clock;
    std::string id;
    {
        TokenServer server(1, false, clock.get());
        server.setLogStream(&log);
        const TokenId token = server.takeToken();
        id = std::to_string(token);
        EXPECT_EQ(refusal([&] { server.takeToken(); }),
                  "ERROR [function takeToken]: No token available. Please wait.");
        server.refreshToken(token);
        server.releaseToken(token);
        server.releaseToken(token);
        EXPECT_EQ(refusal([&] { server.refreshToken(token); }),
                  "ERROR [function refreshToken]: The provided token id is incorrect.");
    }
    EXPECT_EQ(log.str(), "** Token taken ( " + id +
                             " ) \n1 taken token(s), 0 free token(s)\n** Token released ( " + id +
                             " ) \n0 taken token(s), 1 free token(s)\nServer stopped\n");
}

TEST(TokenServer, CountsOnceForALineOfTheLog) {
    std::ostringstream log;
    Time now = systemTime();
    TokenServer server(2, false, [&] { return now += tokenTimeout / 2 + seconds(1); });
    server.setLogStream(&log);
    server.takeToken();
    EXPECT_NE(log.str().find("\n1 taken token(s), 1 free token(s)\n"), std::string::npos);
}

TEST(TokenServer, TellsOfManyLapsesInPieces) {
    std::ostringstream log;
    TestClock clock;
    TokenServer server(2000, true, clock.get());
    server.setLogStream(&log);
    while (server.getNbFreeTokens() > 0)
        server.takeToken();
    clock.advance(tokenTimeout + seconds(1));
    const std::uint64_t& lapses = server.getCounters().lapses;
    for (int more = 0; more < 9; ++more) {
        server.takeToken();
        EXPECT_EQ(server.getNbFreeTokens(), 2000 - more - 1);
        EXPECT_LE(lapses, 500U) << "however many ask in a turn";
    }
    for (std::uint64_t before = 0; lapses < 2000; before = lapses) {
        ASSERT_EQ(server.getIoService().poll_one(), 1U) << "though nobody asks any more";
        EXPECT_LE(lapses - before, 500U);
    }
    EXPECT_EQ(server.getNbFreeTokens(), 1991);
}

TEST(TokenServer, TakesThatDrawTheSameIdShareALease) {
    TokenServer server(2, false);
    std::srand(5);
    const TokenId first = server.takeToken();
    std::srand(5);
    EXPECT_EQ(server.takeToken(), first);
    EXPECT_EQ(server.getNbFreeTokens(), 1);
}

TEST(TokenServer, StrictIdsAreTheSystemsAndUnique) {
    TokenServer server(5, true);
    randomNumbers = {0xFFFFFFFFU, 0x7FFFFFFEU, 0x80000007U, 7, 0xFFFFFFFEU, 8};
    EXPECT_EQ(server.takeToken(), 0x7FFFFFFEU);
    EXPECT_EQ(server.takeToken(), 7U);
    EXPECT_EQ(server.takeToken(), 8U);
    EXPECT_EQ(server.getNbFreeTokens(), 2);
    EXPECT_THROW(server.takeToken(), TokenException); // the source has failed
    EXPECT_EQ(server.getNbFreeTokens(), 2);
    server.releaseToken(7);
    randomNumbers = {7};
    EXPECT_EQ(server.takeToken(), 7U);
    randomNumbers.reset();
}

} // namespace
} // namespace norvane
