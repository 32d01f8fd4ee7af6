#include "base/tokenexception.h"
#include "config/tokensettings.h"
#include "process.h"

#include <boost/format.hpp>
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
    static std::string failure(Call call) {
        try {
            call();
        } catch (const TokenException& exception) {
            return exception.what();
        }
        return "no exception";
    }
    /// None of the key's values is what the getter wants.
    template <typename Get>
    void expectRefused(const std::vector<std::string>& values, const std::string& key,
                       const std::string& function, const std::string& rule, Get get) {
        for (const auto& value : values)
            EXPECT_EQ(
                failure([&] { (void)(read(std::string(key).append("=").append(value)).*get)(); }),
                (boost::format(
                     "ERROR [function %1%]: Property '%2%' in file [%3%] is '%4%': %5%.") %
                 function % key % name % value % rule)
                    .str());
    }

    const std::string emptyReason = "it is empty; give it a value, or leave the key out";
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
}

TEST_F(SettingsTest, LeasesAreInMemoryInAFileOrInEtcd) {
    EXPECT_EQ(read("").getLeases(), Leases::memory);
    EXPECT_EQ(read("LEASES=file\nLEASES_FILE=x").getLeases(), Leases::file);
    expectRefused({"disk"}, "LEASES", "getLeases", "it must be memory, file or etcd",
                  &TokenSettings::getLeases);

    const std::string etcd = "LEASES=etcd\nETCD_ENDPOINTS=http://x\nETCD_PREFIX=/x\n";
    EXPECT_EQ(read(etcd + "ADVERTISE=x\n").getLeases(), Leases::etcd);
    EXPECT_EQ(read(etcd + "LISTEN=10.0.0.1\n").getAdvertise(), "10.0.0.1");
    EXPECT_EQ(failure([&] { (void)read(etcd + "LISTEN=0.0.0.0\n").getLeases(); }),
              "ERROR [function getString]: Property 'ADVERTISE' is missing in file [" + name +
                  "].");
    expectRefused({"", "x:7462", "http://x", "x, y", "0.0.0.0"}, "ADVERTISE", "getAdvertise",
                  "it must be a host name or address to be reached under, without a port",
                  &TokenSettings::getAdvertise);
    expectRefused({"", "/", "x", "/x/"}, "ETCD_PREFIX", "getEtcdPrefix",
                  "it must begin with / and not end with one", &TokenSettings::getEtcdPrefix);
}

TEST_F(SettingsTest, ValuesAreAsTheirKeysWantThem) {
    EXPECT_EQ(read("NB_TOKENS=0").getNbTokens(), 0);
    EXPECT_EQ(read("NB_TOKENS=65535").getNbTokens(), 65535);
    expectRefused({"", "65536", "-1", "+1", "1 0", "0x10", "12abc"}, "NB_TOKENS", "getNbTokens",
                  "it must be a number from 0 to 65535", &TokenSettings::getNbTokens);
    expectRefused({"", "Yes", "1"}, "STRICT", "isStrict", "it must be yes or no",
                  &TokenSettings::isStrict);
    expectRefused({"", "localhost", "::1", "10.0.0.1:80", "10.0.0"}, "LISTEN", "getListen",
                  "it must be an IPv4 address", &TokenSettings::getListen);
}

TEST_F(SettingsTest, ChecksWhatIsNotUnderstood) {
    read("ADVERTISE=x\nETCD_CACERT=x\nETCD_CERT=x\nETCD_KEY=x\nPORT=65535").checkAll();
    read("").checkAll();
    expectRefused({"abc", "70000", "-1", "0", ""}, "PORT", "checkAll",
                  "it must be a number from 1 to 65535", &TokenSettings::checkAll);
    expectRefused({""}, "TOKEN_SERVER", "checkAll", emptyReason, &TokenSettings::checkAll);
    EXPECT_EQ(failure([&] { read("PROT=7462").checkAll(); }),
              "ERROR [function checkAll]: Property 'PROT' in file [" + name +
                  "] is '7462': there is no such key.");
}

TEST_F(SettingsTest, NobodyIsNotEverybody) {
    for (const char* const key :
         {"TLS_CA", "TLS_CLIENT_CA", "TLS_KEY", "TLS_CLIENT_CERT", "ETCD_CACERT", "ETCD_ENDPOINTS",
          "LEASES", "LEASES_FILE", "ADMIN_HOSTS", "ADMIN_PORT"})
        expectRefused({""}, key, "checkEmpty", emptyReason, &TokenSettings::checkEmpty);
    expectRefused({""}, "TLS_CA", "getTlsCa", emptyReason, &TokenSettings::getTlsCa);
    expectRefused({""}, "TLS_CLIENT_CA", "getTlsClientCa", emptyReason,
                  &TokenSettings::getTlsClientCa);
    EXPECT_EQ(read("PORT=\nLISTEN=\nTLS_LISTEN=\nEVENT_LOG=\nTLS_C=\nTLS_CA=x").checkEmpty(),
              (std::vector<std::string>{"EVENT_LOG", "LISTEN", "TLS_LISTEN"}));
    EXPECT_EQ(read("ADMIN_HOSTS = a.example,\tB-2 ,").getAdminHosts(),
              (std::vector<std::string>{"a.example", "B-2"}));
    expectRefused({",", "a:80", "http://a"}, "ADMIN_HOSTS", "getAdminHosts",
                  "it must be host names, without ports", &TokenSettings::getAdminHosts);
}

TEST_F(SettingsTest, SavesWhatItRead) {
    read("B = 2\n#c\nA=1\n").save();
    EXPECT_EQ(readFile(name), "A=1\nB=2\n");
}

} // namespace
} // namespace norvane
