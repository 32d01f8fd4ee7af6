#include "etcd/etcdclient.h"

#include "base/tokenexception.h"
#include "etcd/etcdjson.h"
#include "etcdmember.h"
#include "scriptedserver.h"
#include "testserver.h"

#include <array>
#include <boost/smart_ptr/make_shared.hpp>
#include <gtest/gtest.h>
#include <sstream>

namespace norvane {
namespace {

using boost::posix_time::milliseconds;
using nlohmann::json;

std::string local(unsigned short port) { return "http://127.0.0.1:" + std::to_string(port); }

/// A client of these members, asked and waited for.
class Asker {
public:
    explicit Asker(const std::string& endpoints, const EtcdTls& tls = {},
                   EtcdClient::Patience patience = EtcdClient::Patience::inAll)
        : members(boost::make_shared<EtcdMembers>(parseEtcdEndpoints(endpoints), tls)),
          client(new EtcdClient(ioService, members, patience)) {}

    EtcdAnswer ask(const std::string& path = "/v3/kv/range", const json& body = json::object()) {
        EtcdAnswer answer;
        bool inside = true;
        int calls = 0;
        const Time start = bootTime();
        client->post(path, body, [&](const EtcdAnswer& found) {
            EXPECT_FALSE(inside || client->isBusy());
            ++calls;
            answer = found;
            took = bootTime() - start;
        });
        inside = false;
        const Time begun = bootTime();
        EXPECT_TRUE(client->isBusy());
        ioService.restart();
        ioService.run();
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(answer.sent >= start && answer.sent <= begun);
        return answer;
    }

    boost::posix_time::time_duration took;
    boost::asio::io_service ioService;
    boost::shared_ptr<EtcdMembers> members;
    boost::scoped_ptr<EtcdClient> client;
};

TEST(EtcdEndpoints, AreUnderstoodOrNamed) {
    std::ostringstream read;
    for (const auto& [isSecure, host, port] :
         parseEtcdEndpoints("http://10.0.0.1:2380/ , https://etcd-2.example ,http://[::1]:1"))
        read << isSecure << " " << host << " " << port << ", ";
    EXPECT_EQ(read.str(), "0 10.0.0.1 2380, 1 etcd-2.example 2379, 0 ::1 1, ");
    for (const std::string wrong :
         {"", "10.0.0.1:2379", "ftp://x", "http://", "http://x:", "http://x:0", "http://x:65536",
          "http://x/y", "http://x y", "http://::1", "http://[x]:1", "http://[::1]2"}) {
        try {
            parseEtcdEndpoints("http://x," + wrong);
            ADD_FAILURE() << wrong;
        } catch (const TokenException& failure) {
            EXPECT_EQ(failure.getExplanation().find("The etcd endpoint [" + wrong + "] is not"), 0);
        }
    }
}

TEST(EtcdClient, AsksEtcd) {
    EtcdMember member;
    Asker asker(member.getEndpoint());
    const std::string value("\0\xff=", 3);
    const auto create = etcd::transaction(
        {etcd::createdAt("/a", 0)}, {etcd::put("/a", value), etcd::put("/b", "")},
        {etcd::range("/none"), etcd::rangePrefix("/a", "/c", 0, 0), etcd::remove("/b")});
    const EtcdAnswer first = asker.ask("/v3/kv/txn", create);
    ASSERT_TRUE(first.arrived && first.error.empty() && etcd::succeeded(first.body));
    const auto revision = etcd::getRevision(first.body);

    const EtcdAnswer second = asker.ask("/v3/kv/txn", create);
    ASSERT_FALSE(etcd::succeeded(second.body));
    EXPECT_TRUE(etcd::getKeyValues(second.body, 0).empty());
    const auto found = etcd::getKeyValues(second.body, 1);
    ASSERT_EQ(found.size(), 2U);
    EXPECT_EQ(found[0].key + "=" + found[0].value, "/a=" + value);
    EXPECT_EQ(found[1].key + "=" + found[1].value, "/b=");
    EXPECT_EQ(found[0].createRevision, revision);
    EXPECT_THROW(etcd::getKeyValues(second.body, 2), TokenException); // it has removed
    EXPECT_THROW(etcd::getKeyValues(second.body, 3), TokenException);

    const EtcdAnswer lapsed = asker.ask("/v3/lease/keepalive", {{"ID", 7}});
    EXPECT_TRUE(lapsed.arrived);
    EXPECT_EQ(etcd::getNumber(lapsed.body, "ID"), 7);
    EXPECT_EQ(etcd::getNumber(lapsed.body, "TTL"), 0);
    const EtcdAnswer refused = asker.ask("/v3/kv/put", etcd::put("/a", "", 7).body);
    EXPECT_TRUE(refused.arrived);
    EXPECT_EQ(refused.error, "etcdserver: requested lease not found");

    // What has closed while nothing was asked is opened anew, and no failure.
    member.kill();
    member.start();
    EXPECT_TRUE(asker.ask("/v3/kv/txn", create).arrived);
}

TEST(EtcdClient, GoesFromAMemberThatHangsToTheNext) {
    boost::asio::io_service ioService; // it connects, and nobody accepts
    const boost::asio::ip::tcp::acceptor hanging(ioService,
                                                 {boost::asio::ip::address_v4::loopback(), 0});
    const ScriptedServer next(answeringHttp(R"({"result":{"TTL":"5"}})"));
    const auto port = hanging.local_endpoint().port();
    Asker asker(local(port) + "," + local(next.port));
    EXPECT_FALSE(asker.ask().arrived);
    EXPECT_TRUE(asker.took >= milliseconds(1000) && asker.took < milliseconds(2000));
    EXPECT_EQ(asker.members->getLastFailure(),
              "127.0.0.1:" + std::to_string(port) + ": Connection timed out");
    asker.members->next(0, {}); // as who has waited for the same member
    EXPECT_EQ(etcd::getNumber(asker.ask().body, "TTL"), 5);
    EXPECT_TRUE(asker.ask().arrived);
    EXPECT_EQ(next.count("open"), 1);

    Asker gone(local(port));
    gone.client->post("/", {}, [](const EtcdAnswer&) { ADD_FAILURE(); });
    gone.ioService.run_for(std::chrono::milliseconds(60));
    gone.client.reset();
    gone.ioService.run();
}

TEST(EtcdClient, WaitsForALongAnswerAsLongAsItComes) {
    // One at each line of the request.
    const std::array parts = {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", "{", " ", " ", "}"};
    std::size_t nbSent = 0;
    const ScriptedServer slow([&](const std::string&) {
        boost::this_thread::sleep(milliseconds(300));
        return parts.at(nbSent++);
    });
    Asker asker(local(slow.port), {}, EtcdClient::Patience::forLongAnswers);
    EXPECT_TRUE(asker.ask().arrived);
    EXPECT_GT(asker.took, milliseconds(1000));
}

TEST(EtcdClient, CountsAsAnsweredWhatEtcdHasDecided) {
    const std::string shapes[] = {R"({"error":"no","message":"no","code":9})",
                                  R"({"error":{"grpc_code":9,"message":"no"}})"};
    for (const auto& body : shapes) {
        const ScriptedServer member(answeringHttp(body, "412 Precondition Failed"));
        EXPECT_EQ(Asker(local(member.port)).ask().error, "no");
        for (const char* const status : {"200 OK", "408 x", "500 x", "503 x"}) {
            const ScriptedServer failing(answeringHttp(body, status));
            Asker asker(local(failing.port) + "," + local(member.port));
            EXPECT_FALSE(asker.ask().arrived) << status;
            EXPECT_EQ(asker.ask().error, "no");
        }
    }
    for (const char* const body : {"", "{", "[]", R"({"result":1})"}) {
        const ScriptedServer member(answeringHttp(body));
        EXPECT_FALSE(Asker(local(member.port)).ask().arrived) << body;
    }
    // What may have been carried out is not sent again.
    const ScriptedServer member(
        [](const std::string& line) { return line == "\r" ? ScriptedServer::hangUp : ""; });
    EXPECT_FALSE(Asker(local(member.port)).ask().arrived);
    EXPECT_EQ(member.count("POST"), 1);
    Asker nobody(local(findFreePort()));
    EXPECT_FALSE(nobody.ask().arrived);
    EXPECT_TRUE(nobody.took >= milliseconds(50) && nobody.took < milliseconds(1000));
}

TEST(EtcdClient, TrustsWhomItsAuthorityHasSigned) {
    const Certificate own("x", nullptr, "IP:127.0.0.1");
    const Certificate foreign("x", nullptr, "IP:127.0.0.1");
    const EtcdMember member(&own);
    const auto arrives = [&](const std::string& endpoint, const EtcdTls& tls) {
        Asker asker(endpoint, tls);
        const auto body = etcd::range("/a").body;
        return asker.ask("/v3/kv/range", body).arrived && asker.ask("/v3/kv/range", body).arrived;
    };
    const std::string& file = own.getFile();
    const std::string& key = own.getKeyFile();
    const EtcdTls right{file, file, key};
    EXPECT_TRUE(arrives(member.getEndpoint(), right));
    EXPECT_FALSE(arrives(member.getEndpoint(), {foreign.getFile(), file, key}));
    EXPECT_FALSE(arrives(member.getEndpoint(), {"", file, key}));
    EXPECT_FALSE(arrives(member.getEndpoint(), {file, "", ""}));
    EXPECT_FALSE(arrives(member.getEndpoint(), {file, foreign.getFile(), foreign.getKeyFile()}));
    const auto port = member.getEndpoint().substr(member.getEndpoint().rfind(':'));
    EXPECT_FALSE(arrives("https://localhost" + port, right)); // not the certificate's name
    for (const EtcdTls& wrong : {EtcdTls{"/no/such", "", ""}, EtcdTls{"", file, ""},
                                 EtcdTls{"", file, foreign.getKeyFile()}})
        EXPECT_THROW(Asker("http://x", wrong), TokenException);
}

} // namespace
} // namespace norvane
