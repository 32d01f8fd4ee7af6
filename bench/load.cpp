#include "load.h"

#include "child.h"
#include "connection.h"

#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <cmath>
#include <sys/epoll.h>
#include <thread>
#include <unistd.h>

namespace norvane::bench {

using std::chrono::steady_clock;

namespace {

class Client {
public:
    Client(const Job& job, unsigned short port, int poller, int number)
        : job(job), port(port), poller(poller), id(std::to_string(number)) {}

    void begin() {
        started = steady_clock::now();
        if (!connection.isOpen())
            connect();
        reply.clear();
        connection.send(job.steps[step].request(id));
    }

    /// Goes on when something has arrived; the step that this completed, if it did.
    const Step* proceed() {
        if (!connection.receive(reply))
            return nullptr;
        const auto& done = job.steps[step];
        if (!boost::starts_with(reply, done.expected))
            fail(job.name + ": got " + reply);
        if (done.givesId)
            id = boost::trim_copy(reply.substr(done.expected.size()));
        step = (step + 1) % job.steps.size();
        if (job.reconnects)
            connection = Connection();
        return &done;
    }

    bool isBetweenRounds() const { return step == 0; }
    double latency() const {
        return std::chrono::duration<double>(steady_clock::now() - started).count();
    }

    void connect() {
        connection = Connection(port, job.tls);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = this;
        epoll_ctl(poller, EPOLL_CTL_ADD, connection.getDescriptor(), &event);
    }

    void finishHandshake() const { connection.finishHandshake(); }

private:
    const Job& job;
    const unsigned short port;
    const int poller;
    Connection connection;
    std::size_t step = 0;
    std::string id;
    std::string reply;
    steady_clock::time_point started;
};

/// Before the time counts, and no more at once than a server lets wait for its accept.
void connectAhead(std::vector<Client>& clients) {
    for (std::size_t at = 0; at < clients.size(); ++at) {
        clients[at].connect();
        clients[at].finishHandshake();
        if (at % 64 == 63)
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
}

} // namespace

Load runLoad(const Job& job, unsigned short port, std::chrono::milliseconds time) {
    const int poller = epoll_create1(0);
    std::vector<Client> clients;
    clients.reserve(static_cast<std::size_t>(job.clients));
    for (int more = 0; more < job.clients; ++more)
        clients.emplace_back(job, port, poller, more);
    if (!job.reconnects)
        connectAhead(clients);
    const auto start = steady_clock::now();
    const auto end = start + time;
    for (auto& client : clients)
        client.begin();
    std::vector<double> latencies;
    for (int running = job.clients; running > 0;) {
        epoll_event events[64];
        const int found = epoll_wait(poller, events, 64, 5000);
        if (found <= 0)
            fail(job.name + ": no reply in 5 seconds");
        for (int at = 0; at < found; ++at) {
            auto& client = *static_cast<Client*>(events[at].data.ptr);
            const Step* const done = client.proceed();
            if (done == nullptr)
                continue;
            if (done->counts)
                latencies.push_back(client.latency());
            if (client.isBetweenRounds() && steady_clock::now() >= end)
                --running;
            else
                client.begin();
        }
    }
    close(poller);
    return {static_cast<double>(latencies.size()),
            std::chrono::duration<double>(steady_clock::now() - start).count(),
            quantile(latencies, 0.5), quantile(latencies, 0.99)};
}

double quantile(std::vector<double> values, double share) {
    const auto at = values.begin() + std::lround(share * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

} // namespace norvane::bench
