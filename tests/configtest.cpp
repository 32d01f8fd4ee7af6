#include "base/tokenexception.h"
#include "config/tokensettings.h"
#include "process.h"

#include <fstream>
#include <gtest/gtest.h>

namespace norvane {
namespace {

class SettingsTest : public testing::Test {
protected:
    TokenSettings read(const std::string& text) {
        std::ofstream(name) << text;
        return TokenSettings(name);
    }
    template <typename Call>
    std::string failure(Call call) {
        try {
            call();
        } catch (const TokenException& exception) {
            return exception.what();
        }
        return "no exception";
    }

    const TemporaryFile file;
    const std::string& name = file.name;
};

TEST_F(SettingsTest, ReadsWhatAFileMayHold) {
    const auto settings =
        read("# PORT=1\n\n  # x\r\n\t PORT = 8000 \r\nport=9000\nA=1\nA=2\n=x\nK=\n"
             "N = -12abc\nW=a # b\nTOKEN_SERVER = some host");
    EXPECT_EQ(settings.getPort(), 8000);
    EXPECT_EQ(settings.getInt("A"), 2);
    EXPECT_EQ(settings.getString(""), "x");
    EXPECT_TRUE(settings.hasProperty("K"));
    EXPECT_EQ(settings.getInt("N"), -12);
    EXPECT_EQ(settings.getString("W"), "a # b");
    EXPECT_EQ(settings.getTokenServer(), "some host");
    EXPECT_EQ(read("PORT=abc\n").getPort(), 0);
    EXPECT_EQ(read("").getPort(), 7462);
}

TEST_F(SettingsTest, TellsWhatIsWrong) {
    const std::string parse = "ERROR [function parse]: ";
    EXPECT_EQ(failure([&] { read("\n#\nPORT=80=81\n"); }),
              parse + "Incorrect file format line 3[" + name + "].");
    EXPECT_EQ(failure([&] { read("PORT"); }),
              parse + "Incorrect file format line 1[" + name + "].");
    EXPECT_EQ(failure([&] { TokenSettings("/no/such"); }), parse + "Cannot open file [/no/such]");
    EXPECT_EQ(failure([&] { (void)read("").getInt("X"); }),
              "ERROR [function getInt]: Property 'X' is missing in file [" + name + "].");
    EXPECT_EQ(failure([&] { (void)read("").getTokenServer(); }),
              "ERROR [function getString]: Property 'TOKEN_SERVER' is missing in file [" + name +
                  "].");
}

TEST_F(SettingsTest, PoolSizeIsANumberOf16Bits) {
    EXPECT_EQ(read("NB_TOKENS=0").getNbTokens(), 0);
    EXPECT_EQ(read("NB_TOKENS=65535").getNbTokens(), 65535);
    for (const std::string value : {"", "65536", "-1", "+1", "1 0", "0x10", "12abc"}) {
        const std::string text = failure([&] { (void)read("NB_TOKENS=" + value).getNbTokens(); });
        EXPECT_NE(text.find("'NB_TOKENS'"), std::string::npos) << text;
        EXPECT_NE(text.find("'" + value + "'"), std::string::npos) << text;
        EXPECT_NE(text.find("[" + name + "]"), std::string::npos) << text;
    }
}

TEST_F(SettingsTest, SavesWhatItRead) {
    read("B = 2\n#c\nA=1\n").save();
    EXPECT_EQ(readFile(name), "A=1\nB=2\n");
}

} // namespace
} // namespace norvane
