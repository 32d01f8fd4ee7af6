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
    EXPECT_EQ(read("\xEF\xBB\xBFPORT=8000\n").getPort(), 8000);
}

TEST_F(SettingsTest, TellsWhatIsWrong) {
    const std::string parse = "ERROR [function parse]: ";
    EXPECT_EQ(failure([&] { read("\n#\nPORT=80=81\n"); }),
              parse + "Incorrect file format line 3[" + name + "].");
    EXPECT_EQ(failure([&] { read("PORT"); }),
              parse + "Incorrect file format line 1[" + name + "].");
    EXPECT_EQ(failure([&] { TokenSettings("/no/such"); }), parse + "Cannot open file [/no/such]");
    EXPECT_EQ(failure([&] { TokenSettings("/"); }),
              parse + "Cannot read file [/]: it is a directory");
    EXPECT_EQ(failure([&] { (void)read("").getInt("X"); }),
              "ERROR [function getInt]: Property 'X' is missing in file [" + name + "].");
    EXPECT_EQ(failure([&] { (void)read("").getTokenServer(); }),
              "ERROR [function getString]: Property 'TOKEN_SERVER' is missing in file [" + name +
                  "].");
}

TEST_F(SettingsTest, PoolSizeIsANumberOf16Bits) {
    EXPECT_EQ(read("NB_TOKENS=0").getNbTokens(), 0);
    EXPECT_EQ(read("NB_TOKENS=65535").getNbTokens(), 65535);
    for (const std::string value : {"", "65536", "-1", "+1", "1 0", "0x10", "12abc"})
        EXPECT_EQ(failure([&] { (void)read("NB_TOKENS=" + value).getNbTokens(); }),
                  "ERROR [function getNbTokens]: Property 'NB_TOKENS' in file [" + name + "] is '" +
                      value + "': it must be a number from 0 to 65535.");
}

TEST_F(SettingsTest, StrictIsYesOrNo) {
    EXPECT_FALSE(read("").isStrict());
    EXPECT_FALSE(read("STRICT=no").isStrict());
    EXPECT_TRUE(read("STRICT = yes").isStrict());
    for (const std::string value : {"", "Yes", "1"})
        EXPECT_EQ(failure([&] { (void)read("STRICT=" + value).isStrict(); }),
                  "ERROR [function isStrict]: Property 'STRICT' in file [" + name + "] is '" +
                      value + "': it must be yes or no.");
}

TEST_F(SettingsTest, LeasesAreInMemoryInAFileOrInEtcd) {
    EXPECT_EQ(read("").getLeases(), Leases::memory);
    EXPECT_EQ(read("LEASES=memory").getLeases(), Leases::memory);
    EXPECT_EQ(read("LEASES=file\nLEASES_FILE=x").getLeases(), Leases::file);
    EXPECT_EQ(failure([&] { (void)read("LEASES=disk").getLeases(); }),
              "ERROR [function getLeases]: Property 'LEASES' in file [" + name +
                  "] is 'disk': it must be memory, file or etcd.");

    const std::string etcd = "LEASES=etcd\nETCD_ENDPOINTS=http://x\nETCD_PREFIX=/x\n";
    EXPECT_EQ(read(etcd + "ADVERTISE=x\n").getLeases(), Leases::etcd);
    EXPECT_EQ(read(etcd + "LISTEN=10.0.0.1\n").getAdvertise(), "10.0.0.1");
    EXPECT_EQ(failure([&] { (void)read(etcd + "LISTEN=0.0.0.0\n").getLeases(); }),
              "ERROR [function getString]: Property 'ADVERTISE' is missing in file [" + name +
                  "].");
    for (const std::string host : {"", "x:7462", "http://x", "x, y", "0.0.0.0"})
        EXPECT_EQ(failure([&] { (void)read("ADVERTISE=" + host).getAdvertise(); }),
                  "ERROR [function getAdvertise]: Property 'ADVERTISE' in file [" + name +
                      "] is '" + host +
                      "': it must be a host name or address to be reached under, without a port.");
    for (const std::string prefix : {"", "/", "x", "/x/"})
        EXPECT_EQ(failure([&] { (void)read("ETCD_PREFIX=" + prefix).getEtcdPrefix(); }),
                  "ERROR [function getEtcdPrefix]: Property 'ETCD_PREFIX' in file [" + name +
                      "] is '" + prefix + "': it must begin with / and not end with one.");
}

TEST_F(SettingsTest, ListensOnAnIpv4Address) {
    EXPECT_EQ(read("").getListen(), "");
    EXPECT_EQ(read("LISTEN=10.0.0.1").getListen(), "10.0.0.1");
    for (const std::string value : {"", "localhost", "::1", "10.0.0.1:80", "10.0.0"})
        EXPECT_EQ(failure([&] { (void)read("LISTEN=" + value).getListen(); }),
                  "ERROR [function getListen]: Property 'LISTEN' in file [" + name + "] is '" +
                      value + "': it must be an IPv4 address.");
}

TEST_F(SettingsTest, ChecksWhatIsNotUnderstood) {
    for (const std::string port : {"1", "65535"})
        read("NB_TOKENS=1\nTOKEN_SERVER=x\nSTRICT=yes\nLEASES=file\nLEASES_FILE=x\nADVERTISE=x\n"
             "ETCD_ENDPOINTS=x\nETCD_PREFIX=x\nETCD_CACERT=x\nETCD_CERT=x\nETCD_KEY=x\nLISTEN=127."
             "0.0.1\nPORT=" +
             port)
            .checkAll();
    read("").checkAll();
    const auto start = "ERROR [function checkAll]: Property '";
    for (const std::string port : {"abc", "70000", "-1", "0", ""})
        EXPECT_EQ(failure([&] { read("PORT=" + port).checkAll(); }),
                  start + ("PORT' in file [" + name) + "] is '" + port +
                      "': it must be a number from 1 to 65535.");
    EXPECT_EQ(failure([&] { read("PROT=7462").checkAll(); }),
              start + ("PROT' in file [" + name) + "] is '7462': there is no such key.");
}

TEST_F(SettingsTest, SavesWhatItRead) {
    read("B = 2\n#c\nA=1\n").save();
    EXPECT_EQ(readFile(name), "A=1\nB=2\n");
}

} // namespace
} // namespace norvane
