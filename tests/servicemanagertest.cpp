#include "becomes.h"
#include "process.h"
#include "testserver.h"

#include <array>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/local/datagram_protocol.hpp>
#include <chrono>
#include <gtest/gtest.h>

namespace norvane {
namespace {

using boost::asio::ip::tcp;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

const std::string ready = "READY=1\nSTATUS=A restart forgets all leases";

/// Starts servers and hears what they tell, as a service manager does.
class ServiceManager : public testing::Test {
protected:
    using Datagrams = boost::asio::local::datagram_protocol;

    ServiceManager() {
        const timeval limit{10, 0};
        setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~ServiceManager() override { close(kept); }

    /// A server that is handed the socket, if it is one.
    Process start(int listener = -1, const std::string& name = "") {
        const std::string handedOver =
            listener < 0 ? "" : "LISTEN_FDS=1 LISTEN_PID=$$ LISTEN_FDNAMES=" + name;
        return Process({"sh", "-c", handedOver + " exec " TOKENSERVER " -X"},
                       {"NORVANE_CONFIG=" + settings.name, "NOTIFY_SOCKET=" + address.name,
                        "WATCHDOG_USEC=3000000"},
                       nullptr, listener);
    }

    /// The next message; a descriptor that comes with it is kept.
    std::string hear() {
        std::array<char, 100> text{};
        std::array<char, CMSG_SPACE(sizeof(int))> extra{};
        iovec place{text.data(), text.size()};
        msghdr message{};
        message.msg_iov = &place;
        message.msg_iovlen = 1;
        message.msg_control = extra.data();
        message.msg_controllen = extra.size();
        const auto size = recvmsg(socket.native_handle(), &message, MSG_CMSG_CLOEXEC);
        const cmsghdr* const header = CMSG_FIRSTHDR(&message);
        if (header != nullptr && header->cmsg_type == SCM_RIGHTS)
            std::copy_n(CMSG_DATA(header), sizeof kept, reinterpret_cast<unsigned char*>(&kept));
        return size < 0 ? "(silence)" : std::string(text.data(), static_cast<std::size_t>(size));
    }

    const unsigned short port = findFreePort();
    const std::string storedName = "FDNAME=port-" + std::to_string(port);
    const TemporaryFile settings{"NB_TOKENS=3\nLISTEN=127.0.0.1\nPORT=" + std::to_string(port) +
                                 "\n"};
    const TemporaryFile address;
    boost::asio::io_service ioService;
    Datagrams::socket socket{ioService, (unlink(address.name.c_str()), address.name)};
    int kept = -1;
};

TEST_F(ServiceManager, KeepsTheSocketForTheNextServer) {
    Process server = start();
    EXPECT_EQ(hear(), "FDSTORE=1\n" + storedName);
    EXPECT_EQ(hear(), ready);
    ASSERT_GE(kept, 0);
    const auto begun = steady_clock::now();
    EXPECT_EQ(hear(), "WATCHDOG=1");
    EXPECT_EQ(hear(), "WATCHDOG=1");
    EXPECT_LT(steady_clock::now() - begun, milliseconds(3000));

    TestClient client(port);
    EXPECT_EQ(client.ask("PING\n"), "+OK PONG");
    server.signal(SIGSTOP);
    client.send("NB_TOKENS" + std::string(5000, ' ') + "\n"); // takes several turns
    server.signal(SIGTERM);
    const auto stopped = steady_clock::now();
    server.signal(SIGCONT);
    EXPECT_EQ(client.line(), "+OK 3");
    EXPECT_EQ(server.wait(), -SIGTERM);
    EXPECT_LT(steady_clock::now() - stopped, milliseconds(1500));

    TestClient early(port);
    early.send("PING\n");
    while (recv(socket.native_handle(), nullptr, 0, MSG_DONTWAIT) >= 0)
        ; // what the first server has told still
    Process next = start(kept, storedName.substr(7));
    EXPECT_EQ(hear(), ready);
    EXPECT_EQ(early.line(), "+OK PONG");
    EXPECT_TRUE(catches(next, SIGTERM));
}

TEST_F(ServiceManager, ServerThatIsKeptBusyEndsAllTheSame) {
    Process server = start();
    hear();
    EXPECT_EQ(hear(), ready);
    // What it sends by itself lasts until cat does.
    Process sender({"bash", "-c",
                    "exec >/dev/tcp/127.0.0.1/" + std::to_string(port) +
                        "; printf %9999999s; exec cat /dev/zero"});
    ASSERT_TRUE(becomes(
        [&] { return readFile("/proc/" + std::to_string(sender.id) + "/comm") == "cat\n"; }));
    server.signal(SIGTERM);
    usleep(200000); // far less than the two seconds, far more than until it heeds the signal
    TestClient early(port);
    early.send("PING\n");
    EXPECT_EQ(server.wait(), -SIGTERM);
    Process next = start(kept, storedName.substr(7));
    EXPECT_EQ(early.line(), "+OK PONG");
    EXPECT_EQ(early.ask("PING\n"), "+OK PONG");
}

TEST_F(ServiceManager, SocketThatDoesNotFitIsGivenUp) {
    const tcp::endpoint otherPort(tcp::v4(), 0);
    const tcp::endpoint otherProtocol(tcp::v6(), port);
    const tcp::endpoint otherAddress(boost::asio::ip::make_address_v4("127.0.0.2"), port);
    for (const auto& endpoint : {otherPort, otherProtocol, otherAddress}) {
        tcp::acceptor listener(ioService, endpoint.protocol());
        if (endpoint == otherProtocol)
            listener.set_option(boost::asio::ip::v6_only(true));
        listener.bind(endpoint);
        listener.listen();
        Process server = start(listener.native_handle(), "a-name");
        EXPECT_EQ(hear(), "FDSTOREREMOVE=1\nFDNAME=a-name");
        EXPECT_EQ(hear(), "FDSTORE=1\n" + storedName);
        EXPECT_EQ(hear(), ready);
        EXPECT_EQ(TestClient(port).ask("PING\n"), "+OK PONG");
        // Although this test has it still.
        const auto given = listener.local_endpoint();
        EXPECT_TRUE(isRefused(given.port(), given.address().to_string()));
        close(std::exchange(kept, -1));
    }
}

} // namespace
} // namespace norvane
