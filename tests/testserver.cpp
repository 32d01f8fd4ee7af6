#include "testserver.h"

#include "becomes.h"
#include "pool/filejournal.h"

#include <boost/asio/write.hpp>
#include <boost/core/ref.hpp>
#include <boost/smart_ptr/make_shared.hpp>
#include <gtest/gtest.h>
#include <sys/socket.h>

namespace norvane {

using boost::asio::ip::tcp;

namespace {
const tcp::endpoint anyLocalPort(boost::asio::ip::address_v4::loopback(), 0);
}

std::string TestLog::text() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return written;
}

bool TestLog::waitFor(const std::string& wanted) const {
    return becomes([&] { return text().find(wanted) != std::string::npos; });
}

int TestLog::count(const std::string& wanted) const {
    const std::string all = text();
    int found = 0;
    for (auto at = all.find(wanted); at != std::string::npos; at = all.find(wanted, at + 1))
        ++found;
    return found;
}

TestLog::int_type TestLog::overflow(int_type character) {
    const char single = traits_type::to_char_type(character);
    return xsputn(&single, 1) == 1 ? character : traits_type::eof();
}

std::streamsize TestLog::xsputn(const char* data, std::streamsize size) {
    const std::lock_guard<std::mutex> lock(mutex);
    written.append(data, static_cast<std::size_t>(size));
    return size;
}

TestServer::TestServer(unsigned short nbTokens, const Clock& clock, bool strict,
                       const std::string& leasesFile,
                       const std::function<void(TokenServer&)>& prepare)
    : port(findFreePort()), server(new TokenServer(nbTokens, strict, clock)) {
    server->setPort(port);
    server->setLogStream(&logStream);
    if (!leasesFile.empty()) {
        const auto journal =
            boost::make_shared<FileJournal>(leasesFile, boost::ref(server->getIoService()));
        server->keepLeases(journal, journal->takeRecovered());
    }
    if (prepare)
        prepare(*server);
    thread = boost::thread([this] { server->start(); });
    EXPECT_TRUE(log.waitFor("Server started...\n"));
}

void TestServer::stop() {
    if (!server)
        return;
    server->getIoService().stop();
    thread.join();
    server.reset();
}

std::size_t TestServer::getNbWaiting() {
    std::size_t found = 0;
    onServer(*this, [&] { found = server->getQueue()->getNbWaiting(); });
    return found;
}

bool TestServer::hasWaiting(std::size_t number) {
    return becomes([&] { return getNbWaiting() == number; });
}

void onServer(TestServer& server, const std::function<void()>& call) {
    boost::promise<void> done;
    // Before the call: what they share is allocated by whoever comes first, and the call may let
    // the server's thread run out of memory.
    auto end = done.get_future();
    server.server->getIoService().post([&] { call(), done.set_value(); });
    end.wait();
}

Standstill::Standstill(TestServer& server) {
    server.server->getIoService().post([end = proceed.get_future().share()] { end.wait(); });
}

TestClient::TestClient(unsigned short port, const std::string& address) {
    socket.connect({boost::asio::ip::make_address(address), port});
    const timeval limit{20, 0}; // a takeover on a busy machine included
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

void TestClient::send(const std::string& text) {
    boost::asio::write(socket, boost::asio::buffer(text));
}

std::string TestClient::line() {
    std::string text;
    for (char next = 0;;) {
        const auto size = ::recv(socket.native_handle(), &next, 1, 0);
        if (size < 0 && errno == EAGAIN)
            return text + "(silence)";
        if (size <= 0)
            return text + "(end)";
        if (next == '\n')
            return text;
        text += next;
    }
}

std::string TestClient::take(const std::string& command) {
    const std::string reply = ask(command + "\n");
    EXPECT_EQ(reply.substr(0, 4), "+OK ");
    return reply.substr(std::min<std::size_t>(4, reply.size()));
}

void TestClient::reset() {
    socket.set_option(boost::asio::socket_base::linger(true, 0));
    socket.close();
}

unsigned short findFreePort() {
    boost::asio::io_service ioService;
    return tcp::acceptor(ioService, anyLocalPort).local_endpoint().port();
}

bool isRefused(unsigned short port, const std::string& address) {
    boost::asio::io_service ioService;
    boost::system::error_code error;
    tcp::socket(ioService).connect({boost::asio::ip::make_address(address), port}, error);
    return error == boost::asio::error::connection_refused;
}

} // namespace norvane
