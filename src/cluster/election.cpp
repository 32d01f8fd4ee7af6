#include "cluster/election.h"

#include "base/tokenexception.h"
#include "cluster/leadership.h"
#include "etcd/etcdjson.h"

#include <utility>

namespace norvane {

Election::Election(boost::asio::io_service& ioService, boost::shared_ptr<EtcdMembers> members,
                   const PoolKeys& keys, ServerAddress address)
    : keys(keys), client(ioService, std::move(members)), own{std::move(address), ""} {}

void Election::takeTurn(Handler handler) {
    // One secret until it has won: a transaction whose answer did not come may win later.
    if (own.secret.empty())
        own.secret = drawSecret();
    this->handler = std::move(handler);
    leaseId == 0 ? grantLease() : ask(true);
}

void Election::look(Handler handler) {
    this->handler = std::move(handler);
    ask(false);
}

void Election::grantLease() {
    client.post(
        "/v3/lease/grant", {{"TTL", std::to_string(leadershipTime.total_seconds())}},
        [this](const EtcdAnswer& answer) {
            leaseId = 0;
            if (!answer.arrived)
                return askLate();
            if (!answer.error.empty())
                return askRefused(answer.error);
            leaseId = etcd::getNumber(answer.body, "ID");
            leaseId == 0 ? finish({}) : ask(true);
        },
        EtcdClient::writeLimit);
}

void Election::ask(bool create) {
    // The range makes also a member that finds no leader ask the others.
    const auto size = etcd::range(keys.getSize());
    std::vector<etcd::Operation> success = {size};
    if (create)
        success = {etcd::put(keys.getActive(), own.toText(), leaseId),
                   etcd::put(keys.getBatch(), "0"), size};
    // Where writing is slow, reading is too.
    client.post(
        "/v3/kv/txn",
        etcd::transaction({etcd::createdAt(keys.getActive(), 0)}, success,
                          {etcd::range(keys.getActive()), size}),
        [this, create](const EtcdAnswer& answer) { handleAnswer(answer, create); },
        create || late ? EtcdClient::writeLimit : EtcdClient::readLimit);
}

void Election::askRefused(const std::string& error) {
    refusal = error;
    ask(false);
}

void Election::askLate() {
    late = true;
    ask(false);
}

void Election::handleAnswer(const EtcdAnswer& answer, bool created) {
    if (!answer.arrived && created)
        return askLate();
    if (answer.arrived && answer.error == "etcdserver: requested lease not found")
        return grantLease();
    if (answer.arrived && !answer.error.empty() && created)
        return askRefused(answer.error);
    Outcome outcome;
    try {
        if (answer.arrived && answer.error.empty())
            outcome = read(answer, created);
    } catch (const TokenException&) {
        // It makes no sense: as good as none.
    }
    finish(outcome);
}

Election::Outcome Election::read(const EtcdAnswer& answer, bool created) const {
    Outcome outcome;
    outcome.answered = true;
    outcome.sent = answer.sent;
    outcome.revision = etcd::getRevision(answer.body);
    const bool absent = etcd::succeeded(answer.body);
    if (absent && created) {
        outcome.leader = Leader{own, outcome.revision};
        outcome.isOwn = true;
    } else if (!absent) {
        const auto found = etcd::getKeyValues(answer.body, 0).at(0);
        outcome.leader =
            Leader{Candidate::fromText(found.value).value_or(Candidate()), found.createRevision};
        outcome.isOwn = found.value == own.toText() && !own.secret.empty();
    }
    outcome.refusal = refusal;
    outcome.isLate = late;
    outcome.leaseId = leaseId;
    const auto size = etcd::getKeyValues(answer.body, absent && created ? 2 : absent ? 0 : 1);
    outcome.size = size.empty() ? "" : size.front().value;
    return outcome;
}

void Election::finish(const Outcome& outcome) {
    refusal.clear();
    late = false;
    const auto finished = std::exchange(handler, {});
    finished(outcome);
}

} // namespace norvane
