#include "peers.h"

#include "connection.h"
#include "tls.h"

#include <boost/algorithm/string/trim.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace norvane::bench {

namespace {

auto fixed(const std::string& request) {
    return [request](const std::string&) { return request; };
}

auto withId(const std::string& before, const std::string& after = "\n") {
    return [before, after](const std::string& id) { return before + id + after; };
}

/// A command in the form that Redis clients send.
std::string command(const std::vector<std::string>& words) {
    std::string text = "*" + std::to_string(words.size()) + "\r\n";
    for (const auto& word : words)
        text += "$" + std::to_string(word.size()) + "\r\n" + word + "\r\n";
    return text;
}

/// Loads a script over the set of leases by stamp; the function returned calls it with one
/// argument.
std::function<std::string(const std::string&)> script(const Connection& connection,
                                                      const std::string& body) {
    static const std::string sweep =
        "local t=redis.call('TIME') local now=t[1]*1000000+t[2] "
        "redis.call('ZREMRANGEBYSCORE',KEYS[1],'-inf','('..(now-120000000)) ";
    connection.send(command({"SCRIPT", "LOAD", sweep + body}));
    std::string reply; // a line with the length, then the script's name
    while (reply.size() < 47)
        connection.receive(reply);
    const std::string name = reply.substr(5, 40);
    return [name](const std::string& argument) {
        return command({"EVALSHA", name, "2", "leases", "lastid", argument});
    };
}

} // namespace

std::string temporaryFile(const std::string& name) {
    static const struct Directory {
        std::string path = BUILD_DIR "/files-XXXXXX";
        Directory() {
            if (const char* const wholeRun = std::getenv("BENCH_FILES"))
                path = std::string(wholeRun) + "/XXXXXX";
            if (mkdtemp(path.data()) == nullptr)
                fail("no temporary directory");
        }
        ~Directory() { std::filesystem::remove_all(path); }
    } directory;
    return directory.path + "/" + name;
}

Peer startFloor() {
    const auto port = findFreePort();
    const Step line{fixed("PING\n"), "+OK "};
    return {"floor",
            std::make_unique<Child>(std::vector<std::string>{FLOOR, std::to_string(port)}, port),
            line,
            {line, line, line},
            ""};
}

Peer startTokenServer(int nbTokens, const ServerOptions& options) {
    const auto port = findFreePort();
    const auto settings = temporaryFile("settings-" + std::to_string(port));
    const auto log =
        options.logsToFile ? temporaryFile("log-" + std::to_string(port)) : "/dev/null";
    std::ofstream file(settings);
    file << "NB_TOKENS=" << nbTokens << "\nPORT=" << port << "\n" << options.settings << std::flush;
    const unsigned short tlsPort = options.tls ? findFreePort() : 0;
    if (options.tls)
        file << "TLS_PORT=" << tlsPort << "\nTLS_CERT=" << getCertificate().certificate
             << "\nTLS_KEY=" << getCertificate().key << std::endl;
    if (!options.leasesFile.empty())
        file << "LEASES=file\nLEASES_FILE=" << options.leasesFile << std::endl;
    std::vector<std::string> environment{"NORVANE_CONFIG=" + settings};
    if (options.flushTime.count() > 0)
        environment.insert(
            environment.end(),
            {"LD_PRELOAD=" SLOW_DISK, "SLOW_DISK_MS=" + std::to_string(options.flushTime.count())});
    return {std::string("token server") + (options.logsToFile ? ", log in a file" : "") +
                (options.leasesFile.empty() ? "" : ", leases in a file"),
            std::make_unique<Child>(std::vector<std::string>{TOKENSERVER, "-X"}, port, log,
                                    environment),
            {fixed("PING\n"), "+OK PONG"},
            {{fixed("TAKE_TOKEN\n"), "+OK ", true},
             {withId("REFRESH_TOKEN "), "+OK Token refreshed"},
             {withId("RELEASE_TOKEN "), "+OK Token released"}},
            log,
            tlsPort};
}

Peer startRedis(int nbTokens, bool durable, bool tls) {
    const auto port = findFreePort();
    const unsigned short tlsPort = tls ? findFreePort() : 0;
    // It would write its log anew amid a round once that is large.
    std::vector<std::string> words{"redis-server",
                                   "--port",
                                   std::to_string(port),
                                   "--bind",
                                   "127.0.0.1",
                                   "--protected-mode",
                                   "no",
                                   "--save",
                                   "",
                                   "--dir",
                                   temporaryFile(""),
                                   "--appendonly",
                                   durable ? "yes" : "no",
                                   "--appendfsync",
                                   "always",
                                   "--auto-aof-rewrite-percentage",
                                   "0",
                                   "--loglevel",
                                   "warning"};
    if (tls)
        words.insert(words.end(), {"--tls-port", std::to_string(tlsPort), "--tls-cert-file",
                                   getCertificate().certificate, "--tls-key-file",
                                   getCertificate().key, "--tls-auth-clients", "no",
                                   "--tls-ca-cert-file", getCertificate().certificate});
    auto server = std::make_unique<Child>(words, port);
    const Connection connection(port);
    if (!connection.isOpen())
        fail("Redis does not answer");
    const auto take = script(connection, "if redis.call('ZCARD',KEYS[1])>=tonumber(ARGV[1]) then "
                                         "return redis.error_reply('full') end "
                                         "local id=redis.call('INCR',KEYS[2]) "
                                         "redis.call('ZADD',KEYS[1],now,id) return id");
    const auto refresh =
        script(connection, "if not redis.call('ZSCORE',KEYS[1],ARGV[1]) then return 0 end "
                           "redis.call('ZADD',KEYS[1],'XX',now,ARGV[1]) return 1");
    const auto release = script(connection, "return redis.call('ZREM',KEYS[1],ARGV[1])");
    return {durable ? "Redis, appendfsync always" : "Redis",
            std::move(server),
            {fixed("PING\r\n"), "+PONG"},
            {{fixed(take(std::to_string(nbTokens))), ":", true}, {refresh, ":1"}, {release, ":1"}},
            "",
            tlsPort};
}

Peer startMemcached() {
    const auto port = findFreePort();
    return {"memcached",
            std::make_unique<Child>(std::vector<std::string>{"memcached", "-u", "nobody", "-t", "1",
                                                             "-l", "127.0.0.1", "-p",
                                                             std::to_string(port)},
                                    port),
            {fixed("version\r\n"), "VERSION"},
            {{withId("add ", " 0 120 1\r\n1\r\n"), "STORED"},
             {withId("touch ", " 120\r\n"), "TOUCHED"},
             {withId("delete ", "\r\n"), "DELETED"}},
            ""};
}

std::vector<Job> jobsFor(const Peer& peer) {
    return {{"PING on 1 connection", 1, false, {peer.ping}},
            {"PING on 50 connections", 50, false, {peer.ping}},
            {"PING, a connection each, 50 at a time", 50, true, {peer.ping}},
            {"lease cycle on 50 connections", 50, false, peer.lease},
            {"lease cycle, a connection per command, 50 at a time", 50, true, peer.lease}};
}

} // namespace norvane::bench
