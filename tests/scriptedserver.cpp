#include "scriptedserver.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <istream>
#include <sys/socket.h>

namespace norvane {

using boost::asio::ip::tcp;

const std::string ScriptedServer::hangUp = "(hang up)";

ScriptedServer::ScriptedServer(Script script)
    : script(std::move(script)),
      acceptor(ioService, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)) {
    port = acceptor.local_endpoint().port();
    thread = boost::thread([this] { run(); });
}

ScriptedServer::~ScriptedServer() {
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        ::shutdown(acceptor.native_handle(), SHUT_RDWR); // wakes a blocked accept
        ::shutdown(current, SHUT_RDWR);
    }
    thread.join();
}

std::vector<std::string> ScriptedServer::getJournal() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return journal;
}

int ScriptedServer::count(const std::string& word) const {
    return static_cast<int>(timesOf(word).size());
}

std::vector<std::chrono::steady_clock::time_point>
ScriptedServer::timesOf(const std::string& word) const {
    const std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::chrono::steady_clock::time_point> found;
    for (std::size_t at = 0; at < journal.size(); ++at)
        if (boost::starts_with(journal[at], word))
            found.push_back(times[at]);
    return found;
}

void ScriptedServer::run() {
    for (;;) {
        tcp::socket socket(ioService);
        boost::system::error_code error;
        acceptor.accept(socket, error);
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (stopping)
                return;
            current = socket.native_handle();
        }
        note("open");
        serve(socket);
        note("close");
        const std::lock_guard<std::mutex> lock(mutex);
        current = -1;
    }
}

void ScriptedServer::serve(tcp::socket& socket) {
    boost::asio::streambuf buffer;
    boost::system::error_code error;
    socket.set_option(tcp::no_delay(true));
    while (boost::asio::read_until(socket, buffer, '\n', error) != 0 && !error) {
        std::istream input(&buffer);
        std::string line;
        std::getline(input, line);
        note(line + "\n");
        const std::string reply = script(line);
        if (reply == hangUp)
            return;
        for (const char& byte : reply) // a reply need not come in one piece
            boost::asio::write(socket, boost::asio::buffer(&byte, 1), error);
    }
}

void ScriptedServer::note(const std::string& event) {
    const std::lock_guard<std::mutex> lock(mutex);
    journal.push_back(event);
    times.push_back(std::chrono::steady_clock::now());
}

ScriptedServer::Script obliging(const std::string& timeout) {
    return [timeout](const std::string& line) {
        return line == "GET_TIMEOUT"  ? "+OK " + timeout + "\n"
               : line == "TAKE_TOKEN" ? std::string("+OK 17\n")
                                      : std::string("+OK done\n");
    };
}

} // namespace norvane
