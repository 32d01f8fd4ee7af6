#include "base/tokenexception.h"
#include "client/tcptokenclient.h"
#include "nameservice.h"
#include "scriptedserver.h"
#include "testserver.h"
#include "tokenctl.h"
#include "tools/adminclient.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

namespace norvane::tools {
namespace {

TEST(Labels, GoBehindTheTakeAndFailWithoutIt) {
    for (const std::string answer : {"+OK done\n", "-ERR Incorrect command\n", "what?\n", ""}) {
        ScriptedServer server([answer](const std::string& line) {
            return boost::starts_with(line, "LABEL") ? answer : obliging("120")(line);
        });
        TcpTokenClient client;
        client.setPort(server.port);
        client.setStrictReplies(true);
        client.setLabel("a b");
        for (const auto& wrong : {std::string(101, 'x'), std::string("\x1b"), std::string("\xff")})
            EXPECT_THROW(client.setLabel(wrong), TokenException);
        const auto start = BootClock::now();
        client.takeToken();
        EXPECT_LT(BootClock::now() - start, std::chrono::seconds(10)); // not an exchange's 20
        client.releaseToken();
        const auto journal = server.getJournal();
        EXPECT_EQ(
            Words(journal.begin(), journal.begin() + 5),
            (Words{"open", "GET_TIMEOUT\n", "TAKE_TOKEN\n", "LABEL_TOKEN  17 a b\n", "close"}));
    }
}

TEST(Labels, ReachATokenThatComesWhenTheTimeIsOver) {
    ScriptedServer server([](const std::string& line) {
        if (line == "WAIT_TOKEN")
            boost::this_thread::sleep(boost::posix_time::milliseconds(300));
        return boost::starts_with(line, "LABEL") ? "" : obliging("120")(line);
    });
    TcpTokenClient client;
    client.setHost("127.0.0.1");
    client.setPort(server.port);
    client.setLabel("late");
    const auto start = BootClock::now();
    client.waitForToken(std::chrono::milliseconds(100));
    EXPECT_LT(BootClock::now() - start, std::chrono::seconds(10)); // not an exchange's 20
    EXPECT_TRUE(client.hasToken());
    EXPECT_TRUE(becomes([&] { return server.count("LABEL_TOKEN") == 1; }));
    client.releaseToken();
}

TEST(Labels, OfTokenctlTellNoArguments) {
    const std::pair<Words, std::string> cases[] = {
        {{}, "@" + boost::asio::ip::host_name() + " sh\n"},
        {{"--label", "\x1b" + std::string(98, 'x') + "\u00fcy"},
         " ?" + std::string(98, 'x') + "\n"},
        {{"--label=", "--wait"}, "WAIT_TOKEN\n"}};
    for (const auto& [options, end] : cases) {
        ScriptedServer server(obliging("120"));
        EXPECT_EQ(run(server.port, ": secret", options).wait(), 0);
        const auto journal = server.getJournal();
        const auto last = std::find(journal.begin(), journal.end(), "close") - 1;
        EXPECT_TRUE(boost::ends_with(*last, end)) << *last;
    }
}

TEST(Holders, ComeInPagesAndFromTheActiveServer) {
    const std::string rest =
        R"(,"label":"a\u001b\u009b","address":null,"taken":null,"refreshed":null,"seconds_left":1}])";
    const std::vector<std::string> answers{
        "{}", R"({"time":"","leases":[{"id":1)" + rest + R"(,"next":1})",
        R"({"leases":[{"id":2)" + rest + R"(,"next":null})"};
    ScriptedServer active([&, next = 0U](const std::string& line) mutable {
        return line == "\r" ? answeringHttp(answers.at(next++))(line) : "";
    });
    const std::string roles = R"({"role":"standby","servers":[{"address":"a:1","role":"active",)"
                              R"("this":false},{"address":"b:1","role":null,"this":true}]})";
    ScriptedServer standby(answeringHttp(roles));
    const TestServer server(1);
    const auto ask = [&](const std::string& subcommand, unsigned short port) {
        const auto process =
            tokenctl(server.port, {subcommand, "--admin", "127.0.0.1:" + std::to_string(port)});
        return process.wait(), process.output();
    };
    const std::string holders = ask("holders", active.port);
    EXPECT_TRUE(boost::ends_with(holders, "  unknown  unknown   unknown            1 s   2\n"));
    EXPECT_EQ(holders.find_first_of("\x1b\x9b"), std::string::npos) << holders;
    EXPECT_EQ(active.count("GET /api/leases?limit=1000&after=1 "), 1);
    EXPECT_EQ(ask("holders", standby.port), "");
    EXPECT_TRUE(boost::ends_with(ask("status", standby.port),
                                 "\nservers  a:1 active, b:1 unknown (this one)\n"));
}

TEST(Holders, ComeFromTheAddressThatAnswers) {
    const NameService service;
    ScriptedServer healthy(answeringHttp("{}"));
    ScriptedServer silent([](const std::string&) { return ""; }, "127.0.0.3", healthy.port);
    HostAddresses addresses("three.test", healthy.port);
    EXPECT_EQ(AdminClient(addresses, std::chrono::seconds(3)).get("/"), Json::object());
    NameService::mood = NameService::hangs;
    HostAddresses unknown("localhost", healthy.port);
    EXPECT_THROW(AdminClient(unknown, std::chrono::milliseconds(50)), TokenException);
}

/// Sends the beginning, and the rest again and again, to whoever connects, until that goes.
struct EndlessServer {
    std::string begin;
    std::string rest;
    std::size_t nbSent = 0;
    boost::asio::io_service ioService{};
    boost::asio::ip::tcp::acceptor acceptor{ioService,
                                            {boost::asio::ip::address_v4::loopback(), 0}};

    void run() {
        auto socket = acceptor.accept();
        boost::system::error_code error;
        nbSent = boost::asio::write(socket, boost::asio::buffer(begin), error);
        while (!error)
            nbSent += boost::asio::write(socket, boost::asio::buffer(rest), error);
    }
};

TEST(Holders, OfAPortWithoutEndAreSoonOver) {
    const std::string head = "HTTP/1.1 200 OK\r\n";
    const std::string page =
        R"({"role":"active","time":"","next":1,"leases":[{"id":1,"label":"","address":null,)"
        R"("taken":null,"refreshed":null,"seconds_left":1}]})";
    const auto sized = [&](std::size_t size) {
        return head + "Content-Length: " + std::to_string(size) + "\r\n\r\n";
    };
    std::string members = "{";
    for (int number = 0; number < 100000; ++number)
        members += "\"" + std::to_string(number) + "\":0,";
    const std::string many(65536, '[');
    const std::string foreign = "The answer is not that of a token server's admin port.";
    const struct {
        std::string begin, rest, told;
    } cases[] = {{head + "X: ", many, foreign},
                 {head + "\r\n", many, foreign},
                 {sized(1000000), many, foreign},
                 {head + "Transfer-Encoding: chunked\r\n\r\n1;", many, foreign},
                 {sized(members.size()) + members, many, foreign},
                 {"", sized(page.size()) + page, "The token server did not answer in time."}};
    for (const auto& [begin, rest, told] : cases) {
        EndlessServer server{begin, rest};
        boost::thread thread([&] { server.run(); });
        const auto port = std::to_string(server.acceptor.local_endpoint().port());
        const auto process = tokenctl(1, {"holders", "--admin", "127.0.0.1:" + port});
        process.wait();
        thread.join();
        EXPECT_TRUE(boost::ends_with(process.errors(), ": " + told + "\n")) << process.errors();
        EXPECT_LT(server.nbSent, 64U << 20) << told;
    }
}

} // namespace
} // namespace norvane::tools
