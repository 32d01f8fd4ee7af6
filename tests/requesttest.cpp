#include "server/request.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace norvane {
namespace {

/// The request of a text that ends at its first line feed, read so many bytes at a time.
Request readBy(std::size_t size, const std::string& text) {
    RequestReader reader;
    for (std::size_t at = 0; at < text.size(); at += size)
        EXPECT_EQ(reader.add(std::string_view(text).substr(at, size)), at + size >= text.size());
    return reader.finish();
}

TEST(RequestReader, ReadsTokenIdsAsStreamExtractionDoesWhereverReadsPartThem) {
    const std::string zeros(1000000, '0');
    std::istringstream words("0 7 007 12abc +5 -5 -4294967295 -4294967296 2147483646 4294967295 "
                             "4294967296 42949672950 99999999999999999999 -99999999999999999999 "
                             "abc - + +-1 -+1 0x10 1,000 1.5 5-3 \0017 +a7");
    for (std::string word; words >> word;) {
        TokenId expected = 1;
        std::istringstream(word) >> expected;
        for (const std::size_t size : {1, 2, 3, 512})
            EXPECT_EQ(readBy(size, "C " + word + "\n").id, expected) << word << " by " << size;
    }
    EXPECT_EQ(readBy(512, "C " + zeros + "5\n").id, 5U);
    EXPECT_EQ(readBy(512, "C -" + zeros + "5 7\n").id, TokenId(-5));
    EXPECT_EQ(readBy(512, "C 1" + zeros + "\n").id, TokenId(-1));
}

TEST(RequestReader, CountsWordsWhereverReadsPartThem) {
    const struct {
        std::string text;
        std::string command;
        int nbArguments;
    } requests[] = {
        {"\n", "", 0},
        {" \r\n", "", 0},
        {"PING\r\n", "PING", 0},
        {" \t\v\f\rPING now\n", "PING", 1},
        {"A\t1\v2\n", "A", 2},
        {"A 1 2 3 4 5\n", "A", 2},
        {std::string("A\0 \0\n", 5), std::string("A\0", 2), 1},
    };
    for (const auto& [text, command, nbArguments] : requests)
        for (const std::size_t size : {1, 2, 3, 512}) {
            const Request request = readBy(size, text);
            EXPECT_EQ(request.getCommand(), command) << text;
            EXPECT_EQ(request.nbArguments, nbArguments) << text;
        }
    EXPECT_NE(readBy(1, "REFRESH_TOKENx\n").getCommand(), protocol::refreshToken);
    EXPECT_GE(readBy(512, std::string(1000000, 'P') + "\n").getCommand().size(), Request::wordSize);
}

TEST(RequestReader, ReadThatBringsALineFeedEndsTheRequestAndBelongsToIt) {
    RequestReader reader;
    EXPECT_FALSE(reader.add("RELEASE"));
    EXPECT_TRUE(reader.add("_TOKEN\n5\n6\n7"));
    Request request = reader.finish();
    EXPECT_EQ(request.getCommand(), "RELEASE_TOKEN");
    EXPECT_EQ(request.id, 5U);
    EXPECT_EQ(request.nbArguments, 2);

    EXPECT_TRUE(reader.add("8\n"));
    request = reader.finish();
    EXPECT_EQ(request.getCommand(), "8");
    EXPECT_EQ(request.id, 0U);
    EXPECT_EQ(request.nbArguments, 0);
}

TEST(BuildRequest, MeansTheSameToTheNextReaderUpToTheLimitOfTheText) {
    const std::string longest(160, 't');
    const std::pair<std::string, std::string> lines[] = {
        {" \r\n", "\n"},
        {"\tPING\r\n", "PING\n"},
        {"REFRESH_TOKEN abc\n", "REFRESH_TOKEN 0\n"},
        {"REFRESH_TOKEN -5x\n", "REFRESH_TOKEN 4294967291\n"},
        {"RELEASE_TOKEN\n5\n", "RELEASE_TOKEN 5\n"},
        {"TAKE_TOKEN\nTAKE_TOKEN\nPING\n", "TAKE_TOKEN 0 PING\n"},
        {std::string(1000, 'P') + " 1  b \t c\n", std::string(16, 'P') + " 1 b \t c\n"},
        {"A 1\tb\nc \n", "A 1 b c\n"},
        {"A 1 b  c\t\td \r\n", "A 1 b  c\t\td\n"},
        {"A 1 " + longest + " \n", "A 1 " + longest + "\n"},
        {"A 1 " + longest + "tt\n", "A 1 " + longest + "t\n"},
        {"A 1 b" + std::string(1000000, ' ') + "cc\n", "A 1 b" + std::string(159, ' ') + "c\n"},
    };
    for (const auto& [line, built] : lines) {
        EXPECT_EQ(buildRequest(readBy(line.size(), line)), built);
        EXPECT_EQ(buildRequest(readBy(built.size(), built)), built);
        if (line.find('\n') == line.size() - 1) {
            EXPECT_EQ(buildRequest(readBy(1, line)), built);
        }
    }
}

} // namespace
} // namespace norvane
