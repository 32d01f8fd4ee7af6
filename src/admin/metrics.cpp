#include "admin/metrics.h"

#include "admin/metricfamilies.h"
#include "admin/processfigures.h"
#include "admin/watcher.h"
#include "base/nvversion.h"
#include "protocol/protocol.h"
#include "server/roles.h"
#include "server/serversession.h"
#include "server/tokenserver.h"

#include <boost/date_time/posix_time/conversion.hpp>
#include <boost/smart_ptr/make_shared.hpp>
#include <prometheus/text_serializer.h>
#include <utility>

namespace norvane {

namespace {

/// How many leases' ages are counted at once: in some tenths of a millisecond.
constexpr int leasesAtOnce = 500;

/// How long before it expires a certificate wants to be renewed.
const boost::posix_time::hours warningTime(14 * 24);

/// One collection. What may be long is counted in steps; all else at the end, at one moment.
class Collection {
public:
    Collection(TokenServer& server, Watcher& watcher, const Roles* roles,
               const ProcessFigures& process)
        : server(server), watcher(watcher), roles(roles), process(process), descriptors(process) {}

    bool advance(std::string& text) {
        if (!agesAreCounted)
            return countAges(), true;
        if (!descriptors.advance())
            return true;
        addPool();
        addLine();
        addRequests();
        addConnections();
        addTls();
        addJournal();
        addRoles();
        addProcess();
        text = prometheus::TextSerializer().Serialize(families.get());
        return false;
    }

private:
    void countAges() {
        const Time now = systemTime();
        const auto& leases = watcher.getLeases();
        auto lease = last ? leases.upper_bound(*last) : leases.begin();
        for (int more = 0; more < leasesAtOnce && lease != leases.end(); ++more, ++lease) {
            last = lease->first;
            if (!lease->second.takenAt.is_special() && server.getAge(lease->first))
                ages.add(static_cast<double>((now - lease->second.takenAt).total_seconds()));
        }
        agesAreCounted = lease == leases.end();
    }

    void addPool() {
        const Counters& counters = server.getCounters();
        const bool active = server.isActive();
        families.gauge("norvane_tokens", "Tokens of the pool.", server.getNbTokens());
        families.gauge("norvane_tokens_taken", "Tokens that are leased.",
                       active ? static_cast<double>(server.getNbTakenTokens()) : 0);
        families.counter("norvane_takes_total", "Tokens taken.", counters.takes);
        families.counter("norvane_takes_refused_total", "Takes refused.", counters.refusedTakes);
        families.counter("norvane_refreshes_total", "Leases refreshed.", counters.refreshes);
        families.counter("norvane_refreshes_refused_total", "Refreshes refused.",
                         counters.refusedRefreshes);
        families.counter("norvane_releases_total", "Tokens given back.", counters.releases);
        families.counter("norvane_lapses_total", "Leases lapsed.", counters.lapses);
        families.histogram("norvane_lease_age_seconds",
                           "How long ago the tokens that are leased were taken.", ages);
    }

    void addLine() {
        const TokenQueue* const queue = server.getQueue();
        if (queue == nullptr)
            return;
        const Counters& counters = server.getCounters();
        families.gauge("norvane_waiting", "Clients that wait for a token.",
                       static_cast<double>(queue->getNbWaiting()));
        families.gauge("norvane_longest_wait_seconds",
                       "How long the first of those has been waiting.",
                       static_cast<double>(queue->getLongestWait().total_milliseconds()) / 1e3);
        families.counter("norvane_handovers_total", "Tokens handed over to clients that waited.",
                         counters.handOvers);
        families.histogram("norvane_wait_seconds",
                           "From a client's first request to wait until a token was its own.",
                           counters.waits);
    }

    void addRequests() {
        const Counters& counters = server.getCounters();
        auto& requests = families.add("norvane_requests_total", "Requests by command.",
                                      prometheus::MetricType::Counter);
        const auto words = ServerSession::getCommandWords(server);
        std::uint64_t others = counters.requestsByCommand.back();
        const auto addCommand = [&requests](const std::string& word, std::uint64_t number) {
            MetricFamilies::addMetric(requests, "command", word).counter.value =
                static_cast<double>(number);
        };
        for (std::size_t row = 0; row < words.size(); ++row) {
            const std::uint64_t number = counters.requestsByCommand[row];
            words[row].empty() ? void(others += number)
                               : addCommand(std::string(words[row]), number);
        }
        addCommand("other", others);
        auto& wrong = families.add("norvane_wrong_ids_total",
                                   "Requests for a lease that there is not, by command.",
                                   prometheus::MetricType::Counter);
        for (const auto& [word, number] :
             {std::pair(protocol::refreshToken, counters.refusedRefreshes),
              std::pair(protocol::releaseToken, counters.wrongReleases),
              std::pair(protocol::labelToken, counters.wrongLabels)})
            if (word != protocol::labelToken || server.takesLabels())
                MetricFamilies::addMetric(wrong, "command", std::string(word)).counter.value =
                    static_cast<double>(number);
        families.histogram("norvane_request_duration_seconds",
                           "From a request read to its reply written, of every 64th request, "
                           "without those that wait for a record or another server.",
                           counters.requestTimes);
    }

    void addConnections() {
        const Counters& counters = server.getCounters();
        families.gauge(
            "norvane_connections", "Open connections of clients.",
            static_cast<double>(counters.acceptedConnections - counters.endedConnections));
        families.counter("norvane_connections_accepted_total", "Connections accepted.",
                         counters.acceptedConnections);
        families.counter("norvane_connections_idle_ended_total",
                         "Connections ended because no request came in time.", counters.idleEnds);
        families.counter("norvane_connections_http_ended_total",
                         "Connections ended because they began with a request of HTTP.",
                         counters.httpEnds);
        families.counter("norvane_accept_pauses_total",
                         "Pauses in accepting, for want of descriptors or memory.",
                         counters.acceptPauses);
        families.counter("norvane_log_lines_lost_total", "Lines of the log that were lost.",
                         counters.lostLogLines);
        families.counter("norvane_events_lost_total", "Lines of the event log that were lost.",
                         watcher.getNbLostEvents());
    }

    void addTls() {
        if (server.getTls() == nullptr)
            return;
        const Counters& counters = server.getCounters();
        families.gauge("norvane_tls_connections", "Open connections that are encrypted.",
                       static_cast<double>(counters.tlsConnections));
        families.counter("norvane_tls_handshakes_total", "Handshakes of TLS.", counters.handshakes);
        families.counter("norvane_tls_resumptions_total", "Handshakes of those with a ticket.",
                         counters.resumptions);
        families.counter("norvane_tls_handshakes_failed_total", "Handshakes that failed.",
                         counters.failedHandshakes);
        const Time expiry = server.getCertificatesExpiry();
        families.gauge("norvane_tls_certificate_expiry_timestamp_seconds",
                       "When the first of the server's certificates expires, since 1970.",
                       static_cast<double>(boost::posix_time::to_time_t(expiry)));
        families.gauge(
            "norvane_tls_certificate_expires_soon",
            "Whether that is in less than 14 days, or its own is not valid yet.",
            expiry - systemTime() < warningTime || !server.getTls()->getTrouble().empty() ? 1 : 0);
    }

    void addJournal() {
        Journal* const journal = server.getJournal();
        if (journal == nullptr)
            return;
        const JournalFigures figures = journal->getFigures();
        families.counter("norvane_journal_writes_total", "Transactions that recorded leases.",
                         figures.writes);
        families.counter("norvane_journal_failures_total", "Transactions that failed.",
                         figures.failures);
        families.gauge("norvane_journal_failing", "Whether the last transaction failed.",
                       figures.failing ? 1 : 0);
        families.histogram("norvane_journal_commit_seconds", "What a transaction took.",
                           figures.commits);
        families.gauge(
            "norvane_journal_longest_wait_seconds",
            "How long the first of the takes that wait for their record has been waiting.",
            static_cast<double>(server.getLongestRecording().total_milliseconds()) / 1e3);
    }

    void addRoles() {
        if (roles == nullptr)
            return;
        auto& role = families.add("norvane_role", "What this server is among those of its pool.",
                                  prometheus::MetricType::Gauge);
        for (const char* const name : {"active", "standby", "starting"})
            MetricFamilies::addMetric(role, "role", name).gauge.value =
                roles->getRole() == name ? 1 : 0;
        families.counter("norvane_role_changes_total", "Changes of that.", roles->getNbChanges());
    }

    void addProcess() {
        auto& build = families.add("norvane_build_info", "Which program this is.",
                                   prometheus::MetricType::Gauge);
        MetricFamilies::addMetric(build, "version", NVVersion::getVersion()).gauge.value = 1;
        families
            .add("process_cpu_seconds_total", "CPU time, user's and system's.",
                 prometheus::MetricType::Counter)
            .metric.emplace_back()
            .counter.value = process.getCpuSeconds();
        const auto memory = process.readMemory();
        addKnown("process_resident_memory_bytes", "Resident memory.", memory.resident);
        addKnown("process_virtual_memory_bytes", "Addresses in use.", memory.virtualBytes);
        addKnown("process_open_fds", "Open descriptors.", descriptors.get());
        addKnown("process_max_fds", "The limit of those.", process.getMostDescriptors());
        addKnown("process_start_time_seconds", "When the process began, since 1970.",
                 process.getStart());
    }

    void addKnown(const char* name, const char* help, std::optional<double> value) {
        if (value)
            families.gauge(name, help, *value);
    }

    TokenServer& server;
    Watcher& watcher;
    const Roles* const roles;
    const ProcessFigures& process;
    MetricFamilies families;
    Histogram ages{{10, 60, 600, 3600, 6 * 3600, 24 * 3600, 7 * 24 * 3600}};
    std::optional<TokenId> last; ///< the lease that was counted last
    bool agesAreCounted = false;
    DescriptorCount descriptors;
};

} // namespace

Slices collectMetrics(TokenServer& server, Watcher& watcher, const Roles* roles,
                      const ProcessFigures& process) {
    const auto collection = boost::make_shared<Collection>(boost::ref(server), boost::ref(watcher),
                                                           roles, boost::cref(process));
    return [collection](std::string& text) { return collection->advance(text); };
}

} // namespace norvane
