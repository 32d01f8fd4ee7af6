#include "scriptedserver.h"

#include <boost/algorithm/string/predicate.hpp>
#include <sys/socket.h>

namespace norvane {

using boost::asio::ip::tcp;

const std::string ScriptedServer::hangUp = "(hang up)";

ScriptedServer::ScriptedServer(Script script, const char* address, unsigned short port)
    : script(std::move(script)),
      acceptor(ioService, tcp::endpoint(boost::asio::ip::address::from_string(address), port)) {
    this->port = acceptor.local_endpoint().port();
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
    std::vector<std::string> events;
    for (const auto& [event, time] : journal)
        events.push_back(event);
    return events;
}

int ScriptedServer::count(const std::string& word) const {
    return static_cast<int>(timesOf(word).size());
}

std::vector<std::chrono::steady_clock::time_point>
ScriptedServer::timesOf(const std::string& word) const {
    const std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::chrono::steady_clock::time_point> found;
    for (const auto& [event, time] : journal)
        if (boost::starts_with(event, word))
            found.push_back(time);
    return found;
}

void ScriptedServer::run() {
    for (;;) {
        tcp::iostream connection;
        boost::system::error_code error;
        acceptor.accept(connection.socket(), error);
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (stopping)
                return;
            current = connection.socket().native_handle();
        }
        note("open");
        serve(connection);
        note("close");
        const std::lock_guard<std::mutex> lock(mutex);
        current = -1;
    }
}

void ScriptedServer::serve(tcp::iostream& connection) {
    connection.socket().set_option(tcp::no_delay(true));
    for (std::string line; std::getline(connection, line) && !connection.eof();) {
        note(line + "\n");
        const std::string reply = script(line);
        if (reply == hangUp)
            return;
        for (const char byte : reply) // a reply need not come in one piece
            connection << byte << std::flush;
    }
}

void ScriptedServer::note(const std::string& event) {
    const std::lock_guard<std::mutex> lock(mutex);
    journal.emplace_back(event, std::chrono::steady_clock::now());
}

ScriptedServer::Script obliging(const std::string& timeout) {
    return [timeout](const std::string& line) {
        const bool takes = line == "TAKE_TOKEN" || line == "WAIT_TOKEN";
        return line == "GET_TIMEOUT" ? "+OK " + timeout + "\n"
                                     : std::string(takes ? "+OK 17\n" : "+OK done\n");
    };
}

ScriptedServer::Script answeringHttp(const std::string& body, const std::string& status) {
    const auto size = std::to_string(body.size());
    return [answer = "HTTP/1.1 " + status + "\r\nContent-Length: " + size + "\r\n\r\n" +
                     body](const std::string& line) { return line == "\r" ? answer : ""; };
}

} // namespace norvane
