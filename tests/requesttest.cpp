#include "protocol/request.h"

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
        for (const std::size_t size : {1U, 2U, 3U, 512U})
            EXPECT_EQ(readBy(size, "C " + word + "\n").id, expected) << word << " by " << size;
    }
    EXPECT_EQ(readBy(512, "C " + zeros + "5\n").id, 5U);
    EXPECT_EQ(readBy(512, "C -" + zeros + "5 7\n").id, TokenId(-5));
    EXPECT_EQ(readBy(512, "C 1" + zeros + "\n").id, TokenId(-1));
}

TEST(BuildRequest, MeansTheSameToTheNextReaderUpToTheLimitOfTheText) {
    const std::string longest(160, 't');
    const std::pair<std::string, std::string> lines[] = {
        {" \r\n", "\n"},
        {" \t\v\f\rPING\r\n", "PING\n"},
        {"PING now\n", "PING 0\n"},
        {"REFRESH_TOKENx\n", "REFRESH_TOKENx\n"},
        {std::string("A\0 \0\n", 5), std::string("A\0 0\n", 5)},
        {"A\t1\v2\n", "A 1 2\n"},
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
        const bool isOneLine = line.find('\n') == line.size() - 1;
        for (std::size_t size = 1; isOneLine && size <= 3; ++size)
            EXPECT_EQ(buildRequest(readBy(size, line)), built);
    }
}

} // namespace
} // namespace norvane
