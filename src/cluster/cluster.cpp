#include "cluster/cluster.h"

#include "etcd/etcdjson.h"
#include "server/tokenserver.h"

#include <boost/core/ref.hpp>
#include <boost/smart_ptr/make_shared.hpp>
#include <chrono>
#include <iostream>
#include <limits>
#include <openssl/crypto.h>
#include <optional>
#include <utility>

namespace norvane {

namespace {

/// How often a standby tries to become the active server.
constexpr std::chrono::milliseconds lookInterval(500);
/// How soon it tries where the active one seems to be lost.
constexpr std::chrono::milliseconds soon(50);

constexpr std::chrono::milliseconds watchInterval(250);

/// How long the active server may be silent for a standby that still finds its leader key: twice
/// the leadership time. The key of one that has died goes within 8.2 seconds, also if etcd has lost
/// its own leader at the same moment; one that is silent for longer lives, and it is the network
/// that is cut.
const boost::posix_time::time_duration silenceLimit = leadershipTime * 2;

/// How long etcd may be too slow for anybody to become active before that is told.
const boost::posix_time::seconds slowLimit(10);

/// How long what is being recorded or forgotten may hold up the end of a leadership: what it has
/// not forgotten is held until it lapses.
const boost::posix_time::seconds resignLimit(1);
/// How often the end of what is being recorded is looked for.
constexpr std::chrono::milliseconds resignInterval(5);

/// How often a server that cannot listen tries again.
const boost::posix_time::seconds listenInterval(1);

const char* const activeNow = "this server is active now";
const char* const standbyNow = "this server is a standby now";

std::optional<unsigned> parseSize(const std::string& text) {
    const auto size = parseNumber(text, std::numeric_limits<unsigned short>::max());
    return size ? std::optional(static_cast<unsigned>(*size)) : std::nullopt;
}

} // namespace

Cluster::Cluster(TokenServer& server, boost::shared_ptr<EtcdMembers> members,
                 const std::string& prefix, const ServerAddress& address, unsigned short nbTokens,
                 const TlsFiles* files)
    : server(server), ioService(server.getIoService()), members(std::move(members)), keys(prefix),
      address(address), nbTokens(nbTokens),
      journal(boost::make_shared<EtcdJournal>(ioService, keys)),
      lastLook(boost::posix_time::neg_infin), slowSince(bootTime()),
      nextTry(boost::posix_time::neg_infin), toldSize(nbTokens),
      election(ioService, this->members, keys, address),
      tls(files != nullptr ? new PeerTls{{TlsContext::End::client, *files}, server.getHandshakes()}
                           : nullptr),
      forwarder(ioService, address, tls.get(),
                {[this] { return isActive(); }, [this] { return role == Role::takingOver; },
                 [this] { lookSoon(); }}),
      lookAlarm(ioService), watchAlarm(ioService), resignAlarm(ioService) {
    if (!tls)
        return;
    server.getHangup().addHandler([this] { tls->tls.reload(); });
    server.addCertificates(tls->tls);
}

void Cluster::start() {
    look();
    watch();
}

bool Cluster::isActive() const {
    return role == Role::active && !retiring && leadership->isValid();
}

void Cluster::confirm(std::function<void(bool active)> handler) {
    if (isActive())
        leadership->confirm(std::move(handler));
    else
        ioService.post([handler = std::move(handler)] { handler(false); });
}

boost::shared_ptr<Peers::Route> Cluster::createRoute(const Client& client, bool isForwarded,
                                                     ClientLook look) {
    return forwarder.createRoute(client, isForwarded, std::move(look));
}

bool Cluster::isSecret(std::string_view text) const {
    if (!leadership)
        return false;
    const std::string& secret = leadership->getLeader().secret;
    return text.size() == secret.size() &&
           CRYPTO_memcmp(text.data(), secret.data(), secret.size()) == 0;
}

void Cluster::retire() {
    retiring = true;
    resign();
}

bool Cluster::isBusy() const {
    // A turn may make it the leader yet.
    return leadership != nullptr || forwarder.isAnswerDue() || election.isBusy();
}

std::string Cluster::getRole() const {
    // One that is cut off has the pool no longer, though nobody may have it yet.
    return role == Role::active && !isInTouch() ? "standby" : shownRole;
}

std::vector<Roles::Server> Cluster::getServers() const {
    const auto show = [](const ServerAddress& shown) {
        return shown.host + ":" + std::to_string(shown.port);
    };
    std::vector<Server> servers{{show(address), getRole(), true}};
    if (otherLeader)
        servers.push_back({show(otherLeader->address), isInTouch() ? "active" : "", false});
    return servers;
}

std::string Cluster::getTrouble() const {
    if (!isInTouch())
        return "this server is cut off";
    if (cannotListen)
        return "this server cannot listen";
    if (role == Role::active || otherLeader)
        return "";
    return "no server is active";
}

void Cluster::setRole(Role newRole) {
    role = newRole;
    // Whoever takes over is a standby until it answers.
    const std::string shown = role == Role::active ? "active" : "standby";
    if (std::exchange(shownRole, shown) == shown)
        return;
    ++nbChanges;
    if (server.getObserver() != nullptr)
        server.getObserver()->roleChanged(shown);
}

void Cluster::look() {
    lookingSoon = false;
    lookAlarm.set(lookInterval, [this] { look(); });
    ended.reset();
    if (role != Role::standby || election.isBusy())
        return;
    const auto handler = [this](const Election::Outcome& outcome) { handleLook(outcome); };
    retiring || !sizeIsKnown || !canListen() ? election.look(handler) : election.takeTurn(handler);
}

bool Cluster::canListen() {
    if (server.isListening() || cannotListen)
        return !cannotListen;
    try {
        server.probePorts();
        return true;
    } catch (const boost::system::system_error& error) {
        handleNoPort(error);
        return false;
    }
}

void Cluster::handleNoPort(const boost::system::system_error& error) {
    nextTry = bootTime() + listenInterval;
    tell(std::string("cannot listen: ") + error.what());
    // Nobody would be served.
    if (!std::exchange(cannotListen, true) && leadership != nullptr)
        resign();
}

void Cluster::lookSoon() {
    if (std::exchange(lookingSoon, true))
        return;
    lookAlarm.set(soon, [this] { look(); });
}

void Cluster::handleLook(const Election::Outcome& outcome) {
    if (!outcome.answered) {
        // Another member may answer the next one.
        if (++nbUnanswered >= members->getNbMembers() && !server.isListening())
            tellTrouble();
        return;
    }
    nbUnanswered = 0;
    lastLook = outcome.sent;
    lookWasLate = outcome.isLate;
    if (shownRole == "starting")
        setRole(Role::standby);
    sizeIsKnown = outcome.size.empty() || parseSize(outcome.size);
    if (!sizeIsKnown)
        tell(keys.getSize() + " in etcd, the size of the pool, is '" + outcome.size +
             "': it must be a number from 0 to 65535");
    else if (!outcome.leader && !outcome.refusal.empty())
        tell("no server can become active, etcd refuses it: " + outcome.refusal);
    else if (outcome.leader && !outcome.isOwn && server.isListening()) {
        tell(standbyNow);
        tellSize(outcome.size);
    }
    otherLeader = outcome.isOwn ? std::nullopt : outcome.leader;
    if (outcome.isOwn)
        takeOver(outcome);
    else
        forwarder.setLeader(outcome.leader);
    watch();
}

void Cluster::takeOver(const Election::Outcome& outcome) {
    leadership = boost::make_shared<Leadership>(
        boost::ref(ioService), members, keys, *outcome.leader, outcome.leaseId, outcome.sent,
        [this](const std::string& reason) { handleLoss(reason); });
    try {
        beginTerm(outcome);
    } catch (...) {
        // Memory has run out. The next look finds the leader key, and this server takes over again.
        role = Role::standby;
        table.reset();
        journal->end();
        leadership.reset();
        throw;
    }
}

void Cluster::beginTerm(const Election::Outcome& outcome) {
    setRole(Role::takingOver);
    forwarder.setLeader({});
    const auto size = parseSize(outcome.size);
    journal->begin(*leadership, size.value_or(nbTokens));
    if (retiring || !sizeIsKnown || cannotListen)
        return resign();
    readTable(outcome.revision, size.value_or(nbTokens), !size);
}

void Cluster::readTable(std::int64_t revision, unsigned size, bool isNew) {
    server.resetPool(size);
    table.reset(new LeaseTable(ioService, members, keys));
    table->read(
        revision, size,
        // As if refreshed now: after the takeover, and so after all that the server before has
        // answered.
        [this](const std::vector<LeaseRecord>& leases) {
            server.restoreLeases(leases);
            journal->adopt(leases);
        },
        [this, isNew] { isNew ? writeSize() : proveTable(); });
}

void Cluster::proveTable() {
    // Nobody else has written meanwhile where the leader key is still this server's.
    leadership->confirm([this](bool active) {
        // The proof may come with the end of this term.
        if (active && role == Role::takingOver)
            becomeActive();
    });
}

void Cluster::writeSize() {
    leadership->write({etcd::put(keys.getSize(), std::to_string(nbTokens))},
                      [this](const std::string& failure, bool) {
                          if (failure.empty())
                              return becomeActive();
                          tell("the size of the pool cannot be written to etcd: " + failure);
                          resign();
                      });
}

void Cluster::becomeActive() {
    setRole(Role::active);
    const unsigned size = server.getNbTokens();
    tell(activeNow);
    if (size != nbTokens)
        tell(describeSize(size));
    forwarder.setLeader({});
}

void Cluster::tellSize(const std::string& text) {
    const unsigned size = parseSize(text).value_or(nbTokens);
    if (std::exchange(toldSize, size) != size && size != nbTokens)
        std::cerr << "tokenserver: " << describeSize(size) << std::endl;
}

std::string Cluster::describeSize(unsigned size) const {
    return "the pool has " + std::to_string(size) + " tokens, as " + keys.getSize() +
           " in etcd says, and not " + std::to_string(nbTokens) + ", as NB_TOKENS says";
}

void Cluster::resign() {
    resignBy = bootTime() + resignLimit;
    finishResigning();
}

void Cluster::finishResigning() {
    if (leadership == nullptr || leadership->isLost())
        return;
    if (journal->isBusy() && bootTime() < resignBy)
        return resignAlarm.set(resignInterval, [this] { finishResigning(); });
    table.reset();
    leadership->resign([this] { handleLoss(""); });
}

void Cluster::handleLoss(const std::string& reason) {
    setRole(Role::standby);
    lastLook = bootTime(); // the loss was learnt from an answer
    table.reset();
    journal->end();
    // Another server's from here on: nobody is to see its leases lapse here.
    server.resetPool(nbTokens);
    election.forgetSecret();
    ended = std::exchange(leadership, nullptr); // it is this one's handler that this is
    tell("this server is not active any more" + (reason.empty() ? "" : ": " + reason));
    lookSoon();
}

void Cluster::watch() {
    watchAlarm.set(watchInterval, [this] { watch(); });
    // Held while it was not certain that this server still was the active one.
    if (isActive() && forwarder.isBusy())
        forwarder.setLeader({});
    tellSlowness();
    if (retiring || isInTouch() == server.isListening())
        return;
    if (server.isListening()) {
        tellTrouble();
        server.closeListener();
        return;
    }
    if (cannotListen && bootTime() < nextTry)
        return;
    try {
        server.openListener();
        cannotListen = false;
        if (role != Role::takingOver)
            tell(role == Role::active ? activeNow : standbyNow);
    } catch (const boost::system::system_error& error) {
        handleNoPort(error);
    }
}

bool Cluster::isInTouch() const {
    if (role != Role::standby)
        return leadership->isValid();
    return bootTime() - lastLook <= leadershipTime && forwarder.getSilence() <= silenceLimit;
}

void Cluster::tellTrouble() {
    if (role == Role::standby && bootTime() - lastLook <= leadershipTime)
        tell("the active server does not answer: clients are refused until it does",
             forwarder.getPlace());
    else
        tell("etcd does not answer: clients are refused until it does", members->getLastFailure());
}

void Cluster::tellSlowness() {
    const bool slow = role == Role::standby ? lookWasLate && !otherLeader
                                            : role == Role::takingOver && !leadership->isValid();
    if (!slow || retiring)
        slowSince = bootTime();
    else if (bootTime() - slowSince >= slowLimit)
        tell("no server can become active: etcd takes too long to write");
}

void Cluster::tell(const std::string& news, const std::string& detail) {
    if (std::exchange(lastNews, news) != news)
        std::cerr << "tokenserver: " << news << (detail.empty() ? "" : " (" + detail + ")")
                  << std::endl;
}

} // namespace norvane
