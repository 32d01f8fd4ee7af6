#include "admin/watcher.h"

#include "admin/adminport.h"
#include "admin/endpoints.h"
#include "base/printable.h"
#include "server/tokenserver.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <utility>

namespace norvane {

namespace {

constexpr std::size_t nbEvents = 1000;

constexpr std::chrono::seconds tickInterval(1);

/// A server before this one may have taken what this one does not.
LeaseRecord makeShown(LeaseRecord lease) {
    lease.label = makePrintable(lease.label);
    if (!isPrintable(lease.name))
        lease.name = showName(lease.name, std::string::npos);
    return lease;
}

} // namespace

Watcher::Watcher(TokenServer& server, const std::string& eventFile)
    : server(server), recent(nbEvents), timer(server.getIoService()) {
    if (!eventFile.empty()) {
        file.reset(new EventFile(eventFile));
        server.getHangup().addHandler([this] { file->reopen(); });
    }
    tick();
}

Watcher::~Watcher() = default;

void Watcher::openPort(const boost::asio::ip::tcp::endpoint& endpoint, const Roles* roles,
                       const std::vector<std::string>& hosts) {
    endpoints.reset(new Endpoints(server, *this, roles, AdminHosts(hosts)));
    port.reset(new AdminPort(server.getIoService(), endpoint, *endpoints));
}

void Watcher::tick() {
    // First: what follows is not to end it.
    timer.expires_after(tickInterval);
    timer.async_wait([this](const boost::system::error_code& error) {
        if (!error)
            tick();
    });
    // Which finds what has lapsed: that is told within a second. A pool that does not count is left
    // alone.
    const auto taken =
        static_cast<std::uint32_t>(server.isActive() ? server.getNbTakenTokens() : 0);
    const Counters& counters = server.getCounters();
    history.add(systemTime(), taken, std::max(most, taken),
                {counters.takes, counters.refusedTakes, counters.lapses});
    most = taken;
    if (port)
        port->resume();
}

void Watcher::started() { add(events::start, systemTime(), {}, {}, ""); }

void Watcher::restored(const std::vector<LeaseRecord>& found) {
    for (const auto& lease : found)
        isPrintable(lease.label) && isPrintable(lease.name) ? remember(lease)
                                                            : remember(makeShown(lease));
}

void Watcher::reset() { leases.clear(); }

void Watcher::taken(const LeaseRecord& lease, const Client& client) {
    remember(lease);
    most = std::max(most, static_cast<std::uint32_t>(server.getNbTokensLeftTaken()));
    add(events::take, lease.takenAt, lease.id, client, "");
}

void Watcher::takeRefused(const Client& client, const std::string& reason) {
    add(events::takeRefused, systemTime(), {}, client, reason);
}

void Watcher::refreshed(TokenId id, const Client& client) {
    const auto lease = leases.find(id);
    if (lease != leases.end())
        lease->second.refreshedFrom = client.address;
}

void Watcher::refreshRefused(TokenId id, const Client& client) {
    add(events::refreshRefused, systemTime(), id, client, "");
}

void Watcher::labelled(TokenId id, const std::string& text) {
    const auto lease = leases.find(id);
    if (lease != leases.end())
        lease->second.label = text;
}

void Watcher::released(TokenId id, const Client& client) { end(id, events::release, &client); }

void Watcher::lapsed(TokenId id) { end(id, events::lapse, nullptr); }

void Watcher::httpRefused(const Client& client) {
    add(events::httpRefused, systemTime(), {}, client, "");
}

void Watcher::roleChanged(const std::string& role) {
    add(events::role, systemTime(), {}, {}, role);
}

void Watcher::remember(const LeaseRecord& lease) {
    try {
        const auto [known, isNew] = leases.try_emplace(lease.id);
        if (!isNew) // two takes have drawn the same id
            known->second = {};
        known->second.address = lease.address;
        known->second.takenAt = lease.takenAt;
        known->second.name = lease.name;
        if (!lease.label.empty())
            known->second.label = lease.label;
    } catch (const std::bad_alloc&) {
        // It is held, but not known.
    }
}

void Watcher::end(TokenId id, const EventKind& kind, const Client* client) {
    const auto lease = leases.find(id);
    if (lease == leases.end())
        return add(kind, systemTime(), id, client != nullptr ? *client : Client(), "");
    KnownLease& known = lease->second;
    Event& event = recent.next();
    event.kind = &kind;
    event.time = systemTime();
    event.id = id;
    event.client.port = 0;
    if (client != nullptr) {
        event.client = *client;
    } else {
        event.client.address.swap(known.address);
        event.client.name.swap(known.name);
    }
    event.held.reset();
    if (!known.takenAt.is_special())
        event.held = std::max<boost::posix_time::time_duration>(event.time - known.takenAt,
                                                                boost::posix_time::seconds(0));
    event.text.swap(known.label);
    leases.erase(lease);
    write(event);
}

void Watcher::add(const EventKind& kind, Time time, std::optional<TokenId> id, const Client& client,
                  const std::string& text) {
    Event& event = recent.next();
    event.kind = &kind;
    event.time = time;
    event.id = id;
    event.client = client;
    event.held.reset();
    event.text = text;
    write(event);
}

void Watcher::write(const Event& event) {
    if (file)
        file->add(event);
}

} // namespace norvane
