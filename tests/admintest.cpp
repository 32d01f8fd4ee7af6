#include "admintest.h"

#include "admin/endpoints.h"
#include "admin/history.h"
#include "admin/processfigures.h"
#include "admin/watcher.h"
#include "becomes.h"
#include "certificates.h"
#include "clockjump.h"
#include "flushes.h"
#include "nodescriptors.h"
#include "pool/leasefile.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <boost/smart_ptr/make_shared.hpp>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <list>
#include <nlohmann/json.hpp>
#include <tuple>
#include <unistd.h>

namespace norvane {
namespace {

using boost::posix_time::minutes;
using boost::posix_time::seconds;

TEST_F(AdminTest, ShowsWhoHoldsWhatAndWhatWasDone) {
    const auto server = start("LABELS=yes\nQUEUE=yes\n");
    const std::string id = take();
    TestClient client(port);
    const std::string label = "a\"b</script>\xc3\xbc";
    EXPECT_EQ(client.ask("LABEL_TOKEN " + id + " " + label + "\n"), "+OK Token labelled");
    EXPECT_EQ(client.ask("LABEL_TOKEN " + id + " " + std::string(101, 'x') + "\n"),
              "-ERR The provided label is incorrect.");
    take();
    client.ask("TAKE_TOKEN\n");
    client.ask("REFRESH_TOKEN " + id + "\n");
    client.ask("REFRESH_TOKEN 4294967295\n");
    client.ask("RELEASE_TOKEN 4294967295\n");
    client.ask("LABEL_TOKEN 4294967295 x\n");

    const json leases = read("/api/leases")["leases"];
    ASSERT_EQ(leases.size(), 2U);
    EXPECT_LT(leases[0]["id"], leases[1]["id"]);
    const json& lease = leases[std::to_string(leases[0]["id"].get<TokenId>()) == id ? 0 : 1];
    EXPECT_EQ(lease["label"], label);
    EXPECT_EQ(lease["address"], "127.0.0.1");
    EXPECT_EQ(lease["refreshed_from"], "127.0.0.1");
    EXPECT_NEAR(lease["seconds_left"].get<double>(), 120, 5);
    EXPECT_LT(systemTime() - parseTime(lease["taken"].get<std::string>()), minutes(1));
    const json first = read("/api/leases?limit=1");
    EXPECT_EQ(first["leases"].size(), 1U);
    EXPECT_EQ(first["next"], leases[0]["id"]);
    const json rest = read("/api/leases?limit=9&after=" + first["next"].dump());
    EXPECT_EQ(rest["leases"][0]["id"], leases[1]["id"]);
    EXPECT_TRUE(rest["next"].is_null());
    EXPECT_EQ(statusOf(get("/api/leases?limit=x")), "400");

    const json pool = read("/api/pool");
    EXPECT_EQ(pool["taken"], 2);
    EXPECT_EQ(pool["takes_refused"], 1);
    EXPECT_TRUE(becomes([&] { return read("/api/history")["minutes"].back()[1] == 2; }));
    const json events = read("/api/events")["events"];
    EXPECT_EQ(events.size(), 5U) << events;
    EXPECT_EQ(events[3]["reason"], "No token available. Please wait.");
    const std::string metrics = get("/metrics");
    for (const char* line : {"\nnorvane_tokens_taken 2\n", "\nnorvane_takes_total 2\n",
                             "\nnorvane_takes_refused_total 1\n", "\nnorvane_refreshes_total 1\n",
                             "\nnorvane_refreshes_refused_total 1\n",
                             "\nnorvane_requests_total{command=\"LABEL_TOKEN\"} 3\n",
                             "\nnorvane_wrong_ids_total{command=\"REFRESH_TOKEN\"} 1\n",
                             "\nnorvane_wrong_ids_total{command=\"RELEASE_TOKEN\"} 1\n",
                             "\nnorvane_wrong_ids_total{command=\"LABEL_TOKEN\"} 1\n",
                             "\nnorvane_waiting 0\n", "\nnorvane_wait_seconds_count 0\n",
                             "\nnorvane_lease_age_seconds_bucket{le=\"+Inf\"} 2\n"})
        EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;
    EXPECT_EQ(get("/healthz").substr(0, 15), "HTTP/1.0 200 OK");
    EXPECT_NE(get("/").find("script-src 'self'"), std::string::npos);
}

TEST_F(AdminTest, WrongHttpHurtsNobodyAndSilentConnectionsGiveWay) {
    const auto server = start("");
    TestClient client(port);
    EXPECT_EQ(statusOf(exchange("HEAD /metrics HTTP/1.0\r\n\r\n")), "200");
    EXPECT_TRUE(boost::ends_with(exchange("HEAD /metrics HTTP/1.0\r\n\r\n"), "\r\n\r\n"));
    EXPECT_EQ(statusOf(exchange("POST / HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc")), "405");
    EXPECT_EQ(statusOf(exchange("\x16\x03\x01 rubbish\r\n\r\n")), "400");
    EXPECT_EQ(statusOf(get("/", "X: " + std::string(9000, 'x') + "\r\n")), "431");
    EXPECT_EQ(statusOf(get("/../etc/passwd")), "404");
    EXPECT_EQ(client.ask("PING\n"), "+OK PONG");

    Process second({TOKENSERVER, "-X"}, {"NORVANE_CONFIG=" + settings.back().name});
    EXPECT_EQ(second.wait(), 1);
    EXPECT_NE(second.errors().find("Cannot open the admin port 127.0.0.1:"), std::string::npos);

    std::list<TestClient> open;
    for (int more = 0; more < 32; ++more) {
        open.emplace_back(admin);
        open.back().send("GET /metr");
    }
    EXPECT_TRUE(boost::starts_with(get("/healthz"), "HTTP/1.0 200"));
    EXPECT_TRUE(open.front().ended());
    open.back().send("ics HTTP/1.0\r\n\r\n");
    EXPECT_EQ(open.back().line(), "HTTP/1.0 200 OK\r");
}

TEST_F(AdminTest, AnswersForItsOwnHostsOnly) {
    const auto server = start("ADMIN_LISTEN=0.0.0.0\nADMIN_HOSTS=tokens.example\n");
    const std::string own = boost::asio::ip::host_name();
    const std::pair<std::string, std::string> cases[] = {
        {"/healthz HTTP/1.0\r\nHost: elsewhere.example", "421"},
        {"/healthz HTTP/1.0\r\nHost: localhost.elsewhere.example", "421"},
        {"/healthz HTTP/1.0\r\nHost: LOCALHOST:7463", "200"},
        {"/healthz HTTP/1.0\r\nHost: [::1]:7463", "200"},
        {"/healthz HTTP/1.0\r\nHost: " + own, "200"},
        {"/healthz HTTP/1.0\r\nHost: tokens.example.:80", "200"},
        {"/healthz HTTP/1.0\r\nHost: localhost\r\nHost: localhost", "400"},
        {"HTTP://localhost:7463/healthz HTTP/1.0", "200"},
        {"http://tokens.example?x HTTP/1.0\r\nHost: elsewhere.example", "200"},
        {"http://elsewhere.example/healthz HTTP/1.0\r\nHost: localhost", "421"},
    };
    for (const auto& [request, status] : cases)
        EXPECT_EQ(statusOf(exchange("GET " + request + "\r\n\r\n")), status) << request;
    TestClient(port).send("POST / HTTP/1.1\r\n");
    EXPECT_TRUE(becomes([&] { return read("/api/pool")["http_refused"] == 1; }));
    EXPECT_EQ(read("/api/events")["events"].back()["event"], "http_refused");
    EXPECT_NE(get("/metrics").find("\nnorvane_connections_http_ended_total 1\n"),
              std::string::npos);
}

TEST_F(AdminTest, LeasesOfAFileOfBeforeAreKnownAsFarAsItSays) {
    {
        LeaseFile old(file.name);
        old.write(
            {{},
             {{7, LeaseRecord{7, "10.0.0.7", parseTime("2026-01-02T03:04:05Z"), "", "tester"}},
              {8, LeaseRecord{8}}}});
    }
    const std::string more = "LABELS=yes\nLEASES=file\nLEASES_FILE=" + file.name + "\n";
    {
        const auto server = start(more);
        EXPECT_EQ(TestClient(port).ask("LABEL_TOKEN 7 somebody\n"), "+OK Token labelled");
        EXPECT_TRUE(becomes([&] { return read("/api/pool")["journal"]["writes"] == 1; }))
            << "labels are written in their time";
    }
    const auto again = start(more);
    const json leases = read("/api/leases")["leases"];
    EXPECT_EQ(leases[0]["label"], "somebody");
    EXPECT_EQ(leases[0]["name"], "tester");
    EXPECT_EQ(leases[0]["address"], "10.0.0.7");
    EXPECT_EQ(leases[0]["taken"], "2026-01-02T03:04:05.000000Z");
    for (const char* const unknown : {"label", "address", "taken", "refreshed"})
        EXPECT_TRUE(leases[1][unknown].is_null()) << unknown;
}

TEST_F(AdminTest, EventLogIsOpenedAnewAtSighup) {
    const auto server = start("EVENT_LOG=" + file.name + "\n");
    const std::string id = take();
    const auto hasLine = [&] { return boost::ends_with(readFile(file.name), "\n"); };
    EXPECT_TRUE(becomes(hasLine));
    std::filesystem::rename(file.name, file.name + "x");
    server.signal(SIGHUP);
    EXPECT_TRUE(becomes([&] { return std::filesystem::exists(file.name); }));
    TestClient(port).ask("RELEASE_TOKEN " + id + "\n");
    EXPECT_TRUE(becomes(hasLine));
    const json release = json::parse(readFile(file.name)); // nothing else
    EXPECT_EQ(std::to_string(release["id"].get<TokenId>()), id);
    EXPECT_LT(release["held_seconds"].get<double>(), 60);
    std::filesystem::remove(file.name + "x");
}

TEST_F(AdminTest, CountsRequestsByTheWordsThatThisServerKnows) {
    const auto server = start("");
    TestClient client(port);
    for (const char* wrong : {"TAKE_TOKEN x\n", "LABEL_TOKEN 1 x\n", "LABEL_TOKEN\n",
                              "WAIT_TOKEN\n", "NB_WAITING x\n", "FORWARD x\n", "NONSENSE\n"})
        EXPECT_EQ(client.ask(wrong), "-ERR Incorrect command");
    const std::string metrics = get("/metrics");
    EXPECT_NE(metrics.find("{command=\"TAKE_TOKEN\"} 1\n"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("{command=\"other\"} 6\n"), std::string::npos) << metrics;
    EXPECT_EQ(metrics.find("LABEL_TOKEN"), std::string::npos);
}

TEST_F(AdminTest, IsUnhealthyWhileATakeHangsAndWhereDescriptorsHaveRunOut) {
    TestClock clock{bootTime()};
    TestServer server(2, clock.get(), true, file.name);
    TokenServer& tested = *server.server;
    Watcher* watcher = nullptr;
    onServer(server, [&] {
        tested.setObserver(
            boost::shared_ptr<Watcher>(watcher = new Watcher(boost::ref(tested), "")));
    });
    const auto health = [&] {
        std::string body;
        onServer(server, [&] {
            body = Endpoints(tested, *watcher, nullptr, AdminHosts({})).answer("/healthz").body;
        });
        return body;
    };
    {
        Flushes flushes(Flushes::wait);
        TestClient taker(server.port);
        taker.send("TAKE_TOKEN\n");
        TestClient witness(server.port);
        EXPECT_TRUE(becomes([&] { return witness.ask("NB_FREE_TOKENS\n") == "+OK 1"; }));
        EXPECT_EQ(health(), "OK\n");
        clock.advance(seconds(6));
        EXPECT_EQ(health(), "a take has waited for its record for more than 5 seconds\n");
        flushes.set(Flushes::pass);
        taker.line();
        EXPECT_EQ(health(), "OK\n");
    }
    clock.advance(tokenTimeout);
    onServer(server, [&] {
        EXPECT_EQ(tested.getNbFreeTokens(), 2);
        std::string told;
        watcher->getEvents().forEach([&](const Event& event) {
            told += event.kind->word + (" " + event.client.address) + "\n";
        });
        EXPECT_EQ(told, "take 127.0.0.1\nlapse 127.0.0.1\n");
    });
    boost::asio::io_service ioService;
    boost::asio::ip::tcp::socket socket(ioService, boost::asio::ip::tcp::v4());
    const ProcessFigures figures;
    const double start = figures.getStart().value_or(0);
    {
        const NoDescriptors none;
        socket.connect({boost::asio::ip::address_v4::loopback(), server.port});
        EXPECT_TRUE(becomes([&] { return health().find("descriptors or memory") == 0; }));
        DescriptorCount first(figures);
        DescriptorCount second(figures);
        EXPECT_TRUE(first.advance() && second.advance());
        EXPECT_GT(first.get().value_or(0), 3);
        EXPECT_EQ(first.get(), second.get());
        EXPECT_GT(figures.readMemory().resident.value_or(0), 0);
        EXPECT_NEAR(figures.getStart().value_or(0), start, 0.5);
        const ProcessFigures late;
        EXPECT_FALSE(late.getStart() || late.readMemory().resident || DescriptorCount(late).get());
    }
    EXPECT_TRUE(server.log.waitFor("** Connection ended"));
    ClockJump jump;
    jump.advance(std::chrono::seconds(11));
    EXPECT_EQ(health(), "OK\n");
}

TEST_F(AdminTest, CertificateThatHasExpiredIsTold) {
    const auto& all = certificates();
    const TemporaryFile chain(readFile(all.server.getFile()) +
                              readFile(all.expiredClient.getFile()));
    const std::tuple<std::string, const Certificate&, const char*> cases[] = {
        {chain.name, all.server, "200"}, {all.expiredServer.getFile(), all.expiredServer, "503"}};
    for (const auto& [certificate, key, health] : cases) {
        const auto server =
            start("TLS_PORT=" + std::to_string(findFreePort()) + "\nTLS_CERT=" + certificate +
                  "\nTLS_KEY=" + key.getKeyFile() + "\n");
        EXPECT_EQ(statusOf(get("/healthz")), health);
        EXPECT_NE(get("/metrics").find("norvane_tls_certificate_expires_soon 1\n"),
                  std::string::npos);
    }
}

TEST_F(AdminTest, NobodyHasToReadStandardOutput) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const TemporaryFile strict("NB_TOKENS=1\nSTRICT=yes\nPORT=" + std::to_string(port) +
                               "\nADMIN_PORT=" + std::to_string(admin) + "\n");
    const Process server({"sh", "-c", "exec " TOKENSERVER " -X >&3"},
                         {"NORVANE_CONFIG=" + strict.name}, nullptr, ends[1]);
    close(ends[1]);
    ASSERT_TRUE(becomes([&] { return !isRefused(port) && !isRefused(admin); }));
    TestClient client(port);
    const auto countLost = [&] {
        const std::string name = "\nnorvane_log_lines_lost_total ";
        const std::string metrics = get("/metrics");
        return std::stoul(metrics.substr(metrics.find(name) + name.size()));
    };
    int nbCycles = 0;
    for (; nbCycles % 1000 != 0 || nbCycles == 0 || countLost() == 0; ++nbCycles)
        client.ask("RELEASE_TOKEN " + client.take() + "\n");
    EXPECT_NE(server.errors().find("lines of the log are lost: nobody reads standard output\n"),
              std::string::npos);
    std::string output;
    std::vector<char> piece(1 << 16);
    std::size_t nbLines = 0;
    const auto lost = countLost();
    for (const auto wanted = 4 * static_cast<std::size_t>(nbCycles) - lost; nbLines < wanted;) {
        const auto size = ::read(ends[0], piece.data(), piece.size());
        ASSERT_GT(size, 0);
        output.append(piece.data(), static_cast<std::size_t>(size));
        const auto last = output.rfind('\n') + 1;
        std::istringstream lines(output.substr(0, last));
        output.erase(0, last);
        for (std::string line; std::getline(lines, line);)
            nbLines += boost::starts_with(line, "** Token ")
                           ? boost::ends_with(line, " ) ")
                           : line == "1 taken token(s), 0 free token(s)" ||
                                 line == "0 taken token(s), 1 free token(s)";
    }
    EXPECT_EQ(output, "");
    close(ends[0]);
    EXPECT_EQ(TestClient(port).ask("PING\n"), "+OK PONG");
}

class EventFileTest : public testing::Test {
protected:
    void add(const EventKind& kind, const std::string& address, int number) {
        for (int more = 0; more < number; ++more)
            events.add({systemTime(), &kind, 7, {address}});
    }
    void finish() {
        events.hurry();
        EXPECT_TRUE(becomes([&] { return !events.isBusy(); }));
    }

    const TemporaryFile file;
    TestClock clock;
    std::atomic<std::uint64_t> free{128 << 20};
    EventFile events{file.name, {clock.get(), [this](int) { return free.load(); }}};
};

TEST_F(EventFileTest, AddsUpWhatComesTooOften) {
    add(events::refreshRefused, "127.0.0.1", 400);
    add(events::refreshRefused, "127.3.3.3", 600);
    add(events::refreshRefused, "10.0.0.1", 10);
    add(events::take, "127.0.0.1", 10);
    const auto count = [&] {
        const std::string text = readFile(file.name);
        return std::count(text.begin(), text.end(), '\n');
    };
    EXPECT_TRUE(becomes([&] { return count() == 30; }));
    clock.advance(seconds(10));
    EXPECT_TRUE(becomes([&] { return count() == 31; }));
    const std::string text = readFile(file.name);
    const json sum = json::parse(text.substr(text.rfind('\n', text.size() - 2)));
    EXPECT_EQ(sum["number"], 990);
    EXPECT_EQ(sum["event"], "refresh_refused");
    EXPECT_EQ(sum["address"], "127.0.0.0/8");
    EXPECT_EQ(sum["id"], 7);
    EXPECT_LE(parseTime(sum["first"].get<std::string>()),
              parseTime(sum["time"].get<std::string>()));
    add(events::take, "127.0.0.1", 11); // of another second, and at the end nothing is kept back
    finish();
    EXPECT_EQ(count(), 42);
    for (int more = 0; more < 2000; ++more)
        add(events::take, "10.1." + std::to_string(more / 200) + "." + std::to_string(more % 200),
            1);
    finish();
    EXPECT_LT(count(), 42 + 1000);
    EXPECT_EQ(events.getNbLost(), 0U);
}

TEST_F(EventFileTest, LeavesTheDiskSomeRoom) {
    testing::internal::CaptureStderr();
    for (const auto& [mebibytes, lost] : {std::pair(63, 1U), {127, 2U}, {128, 2U}, {64, 2U}}) {
        free = std::uint64_t(mebibytes) << 20;
        add(events::lapse, "10.0.0.1", 1);
        finish();
        EXPECT_EQ(events.getNbLost(), lost) << mebibytes;
    }
    const std::string start = "tokenserver: events ";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              start + "cannot be written to [" + file.name +
                  "]: less than 64 MiB of the disk are free\n" + start + "are written again to [" +
                  file.name + "]\n");
}

TEST(EventFile, IsOpenedAsSoonAsThatCanBe) {
    const TemporaryFile directory;
    std::filesystem::remove(directory.name);
    std::filesystem::create_directory(directory.name);
    const std::string name = directory.name + "/events";
    testing::internal::CaptureStderr();
    {
        EventFile events(name);
        std::filesystem::rename(directory.name, directory.name + "x");
        events.reopen();
        events.add({systemTime(), &events::take});
        EXPECT_TRUE(becomes([&] { return events.getNbLost() == 1; }));
        std::filesystem::create_directory(directory.name);
        EXPECT_TRUE(becomes([&] { return std::filesystem::exists(name); }));
        events.add({systemTime(), &events::release});
    }
    EXPECT_NE(readFile(name).find("release"), std::string::npos);
    EXPECT_NE(readFile(directory.name + "x/events").find("take"), std::string::npos);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tokenserver: events cannot be written to [" + name +
                  "]: No such file or directory\ntokenserver: events are written again to [" +
                  name + "]\n");
    for (const char* const made : {"", "x"})
        std::filesystem::remove_all(directory.name + made);
}

TEST(AdminHistory, ForgetsTheOldestAndWhatAStepBackMakesTheFuture) {
    History history;
    Time now = parseTime("2026-01-02T23:59:30Z");
    for (unsigned minute = 0; minute < 1500; ++minute, now += minutes(1))
        history.add(now, minute % 7, 9, {minute, minute + minute, 0});
    const auto& rows = history.getMinutes().getIntervals();
    EXPECT_EQ(rows.size(), 1440U);
    EXPECT_EQ(history.getHours().getIntervals().size(), 26U);
    EXPECT_EQ(rows.back().start, now - seconds(90));
    EXPECT_EQ(rows.back().taken, 1499U % 7);
    EXPECT_EQ(rows.back().most, 9U);
    EXPECT_EQ(rows.back().refusals, 2U);
    EXPECT_EQ(history.getHours().getIntervals()[1].takes, 60U);
    history.add(now - minutes(10), 1, 1, {});
    EXPECT_EQ(rows.back().start, now - minutes(10) - seconds(30));
}

} // namespace
} // namespace norvane
