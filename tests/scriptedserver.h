#pragma once

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/thread/thread.hpp>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace norvane {

/// A server that answers as the test wants and keeps a journal of what it saw: "open", each line
/// with its line feed, "close". One connection at a time.
class ScriptedServer {
public:
    /// What to send back for a line, as it stands; nothing to stay silent.
    using Script = std::function<std::string(const std::string& line)>;
    /// Hangs up instead of answering.
    static const std::string hangUp;

    explicit ScriptedServer(Script script, const char* address = "127.0.0.1",
                            unsigned short port = 0);
    ~ScriptedServer();

    std::vector<std::string> getJournal() const;
    /// The number of lines so far that begin with the word.
    int count(const std::string& word) const;
    /// When the lines came that begin with the word.
    std::vector<std::chrono::steady_clock::time_point> timesOf(const std::string& word) const;

    unsigned short port;

private:
    void run();
    void serve(boost::asio::ip::tcp::iostream& connection);
    void note(const std::string& event);

    const Script script;
    boost::asio::io_service ioService;
    boost::asio::ip::tcp::acceptor acceptor;
    mutable std::mutex mutex;
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> journal;
    int current = -1; ///< descriptor of the connection being served
    bool stopping = false;
    boost::thread thread;
};

/// A script like the real server's, with the token id 17 and the lease time given.
ScriptedServer::Script obliging(const std::string& timeout);

/// Answers each request by HTTP with the body.
ScriptedServer::Script answeringHttp(const std::string& body, const std::string& status = "200 OK");

} // namespace norvane
