#include "admin/endpoints.h"

#include "admin/leaserows.h"
#include "admin/metrics.h"
#include "admin/pages.h"
#include "base/nvversion.h"

namespace norvane {

using boost::beast::http::status;

namespace {

/// How long a take may wait for its record, and how long ago an accept may have failed, until a
/// server counts as unhealthy.
const boost::posix_time::seconds recordingLimit(5);
const boost::posix_time::seconds acceptPauseMemory(10);

/// The page may load what the server has, and nothing else.
constexpr std::string_view pagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self' data:; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

void addRows(JsonWriter& json, const Series& series) {
    json.open('[');
    for (const auto& row : series.getIntervals()) {
        json.open('[').add(row.start).add(row.taken).add(row.most);
        json.add(row.takes).add(row.refusals).add(row.lapses).close(']');
    }
    json.close(']');
}

} // namespace

Answer refusal(status status, std::string_view reason) {
    Answer answer{status, jsonType};
    JsonWriter(answer.body).open('{').add("error", reason).close('}');
    return answer;
}

Answer Endpoints::answer(std::string_view target) const {
    struct Row {
        std::string_view path;
        Answer (Endpoints::*show)(std::string_view query) const;
    };
    static constexpr Row rows[] = {
        {"/api/pool", &Endpoints::showPool},       {"/api/leases", &Endpoints::listLeases},
        {"/api/history", &Endpoints::showHistory}, {"/api/events", &Endpoints::listEvents},
        {"/healthz", &Endpoints::showHealth},      {"/metrics", &Endpoints::showMetrics},
    };
    const auto path = target.substr(0, target.find('?'));
    const auto query = target.substr(std::min(path.size() + 1, target.size()));
    for (const auto& row : rows)
        if (row.path == path)
            return (this->*row.show)(query);
    for (const auto& page : getPages())
        if (page.path == path)
            return {status::ok, page.contentType, pagePolicy, std::string(page.content)};
    return refusal(status::not_found, "there is no such page");
}

Answer Endpoints::showPool(std::string_view) const {
    Answer answer{status::ok, jsonType};
    const bool active = server.isActive();
    const std::size_t taken = active ? server.getNbTakenTokens() : 0;
    const Counters& counters = server.getCounters();
    JsonWriter json(answer.body);
    json.open('{').add("time", systemTime()).add("started", watcher.getStart());
    json.add("version", NVVersion::getVersion());
    json.add("tokens", server.getNbTokens()).add("taken", taken);
    json.add("free", active ? server.getNbFreeTokens() : 0);
    json.add("lease_seconds", tokenTimeout.total_seconds());
    json.add("takes", counters.takes).add("takes_refused", counters.refusedTakes);
    json.add("refreshes", counters.refreshes).add("refreshes_refused", counters.refusedRefreshes);
    json.add("releases", counters.releases).add("lapses", counters.lapses);
    json.add("connections", counters.acceptedConnections - counters.endedConnections);
    json.add("http_refused", counters.httpEnds);
    json.add("healthy", findTrouble().empty());
    json.name("trouble").addKnown(findTrouble());
    addLine(json);
    addJournal(json);
    addRoles(json);
    json.close('}');
    return answer;
}

void Endpoints::addLine(JsonWriter& json) const {
    const TokenQueue* const queue = server.getQueue();
    if (queue == nullptr)
        return;
    json.add("waiting", queue->getNbWaiting());
    json.add("longest_wait_seconds", queue->getLongestWait());
    json.add("hand_overs", server.getCounters().handOvers);
}

void Endpoints::addJournal(JsonWriter& json) const {
    json.name("journal");
    Journal* const journal = server.getJournal();
    if (journal == nullptr) {
        json.addNull();
        return;
    }
    const JournalFigures figures = journal->getFigures();
    json.open('{').add("writes", figures.writes).add("failures", figures.failures);
    json.add("failing", figures.failing);
    json.add("longest_wait_seconds", server.getLongestRecording()).close('}');
}

void Endpoints::addRoles(JsonWriter& json) const {
    if (roles == nullptr)
        return;
    json.add("role", roles->getRole()).add("role_changes", roles->getNbChanges());
    json.name("servers").open('[');
    for (const auto& other : roles->getServers()) {
        json.open('{').add("address", other.address).name("role").addKnown(other.role);
        json.add("this", other.isThis).close('}');
    }
    json.close(']');
}

Answer Endpoints::listLeases(std::string_view query) const {
    const auto page = LeasePage::parse(query);
    if (!page)
        return refusal(status::bad_request, "after and limit are numbers, and there is no more");
    if (server.isActive())
        (void)server.getNbTakenTokens(); // which finds what has lapsed
    Answer answer{status::ok, jsonType};
    answer.slices = listRows(server, watcher.getLeases(), *page);
    return answer;
}

Answer Endpoints::showHistory(std::string_view) const {
    Answer answer{status::ok, jsonType};
    // At once: its 2,160 rows take a millisecond.
    JsonWriter json(answer.body);
    json.open('{').add("time", systemTime()).name("columns").open('[').add("time").add("taken");
    json.add("most").add("takes").add("refusals").add("lapses").close(']');
    addRows(json.name("minutes"), watcher.getHistory().getMinutes());
    addRows(json.name("hours"), watcher.getHistory().getHours());
    json.close('}');
    return answer;
}

Answer Endpoints::listEvents(std::string_view) const {
    Answer answer{status::ok, jsonType};
    JsonWriter json(answer.body);
    json.open('{').add("time", systemTime()).add("lost", watcher.getNbLostEvents());
    json.name("events").open('[');
    watcher.getEvents().forEach([&json](const Event& event) { addEvent(json, event); });
    json.close(']').close('}');
    return answer;
}

Answer Endpoints::showHealth(std::string_view) const {
    const std::string trouble = findTrouble();
    if (!trouble.empty())
        return {status::service_unavailable, "text/plain; charset=utf-8", Answer().policy,
                trouble + "\n"};
    return {status::ok, "text/plain; charset=utf-8", Answer().policy, "OK\n"};
}

std::string Endpoints::findTrouble() const {
    if (roles != nullptr && !roles->getTrouble().empty())
        return roles->getTrouble();
    Journal* const journal = server.getJournal();
    if (journal != nullptr && server.isActive()) {
        if (journal->getFigures().failing)
            return "leases cannot be recorded";
        if (server.getLongestRecording() > recordingLimit)
            return "a take has waited for its record for more than 5 seconds";
    }
    if (bootTime() - server.getCounters().lastAcceptPause < acceptPauseMemory)
        return "descriptors or memory have run out: a connection could not be accepted";
    return server.getTls() != nullptr ? server.getTls()->getTrouble() : "";
}

Answer Endpoints::showMetrics(std::string_view) const {
    Answer answer{status::ok, "text/plain; version=0.0.4; charset=utf-8"};
    answer.slices = collectMetrics(server, watcher, roles, process);
    return answer;
}

} // namespace norvane
