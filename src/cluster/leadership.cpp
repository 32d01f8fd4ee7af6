#include "cluster/leadership.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

namespace norvane {

namespace {

/// How often the leadership is confirmed, and etcd's lease kept alive.
constexpr std::chrono::seconds beatInterval(1);

const boost::posix_time::milliseconds readLimit(EtcdClient::readLimit.count());

const char* const notActiveAnyMore = "this server is not the active one any more";

void callAll(const std::vector<std::function<void(bool)>>& handlers, bool value) {
    for (const auto& handler : handlers) {
        try {
            handler(value);
        } catch (const std::exception&) {
            // It has ended its session, and the others' are still to come.
        }
    }
}

} // namespace

Leadership::Leadership(boost::asio::io_service& ioService,
                       const boost::shared_ptr<EtcdMembers>& members, const PoolKeys& keys,
                       const Leader& leader, std::int64_t leaseId, Time sent, LossHandler onLoss)
    : keys(keys), leader(leader), leaseId(leaseId), onLoss(std::move(onLoss)),
      end(sent + leadershipTime), guarded(ioService, members), keeping(ioService, members),
      alarm(ioService) {
    beat();
}

void Leadership::write(std::vector<etcd::Operation> operations, WriteHandler handler) {
    batch = Batch{++numbered, std::move(operations), std::move(handler)};
    turn();
}

void Leadership::confirm(std::function<void(bool)> handler) {
    asked.push_back(std::move(handler));
    turn();
}

void Leadership::resign(std::function<void()> handler) {
    resignHandler = std::move(handler);
    turn();
}

void Leadership::turn() {
    if (lost || guarded.isBusy())
        return;
    underWay = chooseContent();
    asking.insert(asking.end(), std::make_move_iterator(asked.begin()),
                  std::make_move_iterator(asked.end()));
    asked.clear();
    // A read waits for commits that are under way, where those are slow.
    guarded.post(
        "/v3/kv/txn", buildTransaction(),
        [this](const EtcdAnswer& answer) { handleAnswer(answer); },
        underWay == Content::nothing && !slow ? EtcdClient::readLimit : EtcdClient::writeLimit);
}

Leadership::Content Leadership::chooseContent() const {
    // A refusal proves nothing: where all that is written is refused, something else has to.
    if (unproven)
        return Content::nothing;
    if (batch)
        return Content::batch;
    return resignHandler ? Content::resignation : Content::nothing;
}

nlohmann::json Leadership::buildTransaction() const {
    const auto look = etcd::range(keys.getActive());
    std::vector<etcd::Operation> operations;
    if (underWay == Content::batch) {
        operations = batch->operations;
        operations.push_back(etcd::put(keys.getBatch(), std::to_string(batch->number)));
    } else if (underWay == Content::resignation) {
        operations.push_back(etcd::remove(keys.getActive()));
    } else {
        // A member answers what only compares by itself, even if it is cut off from the others: the
        // range is what makes it ask them.
        operations.push_back(look);
    }
    return etcd::transaction({etcd::createdAt(keys.getActive(), leader.term),
                              etcd::valueIs(keys.getActive(), leader.toText()),
                              etcd::valueIs(keys.getBatch(), std::to_string(written))},
                             operations, {look, etcd::range(keys.getBatch())});
}

void Leadership::handleAnswer(const EtcdAnswer& answer) {
    slow = !answer.arrived || bootTime() - answer.sent > readLimit;
    if (!answer.arrived && underWay == Content::batch)
        batch->mayBeWritten = true;
    if (answer.arrived && !answer.error.empty())
        return refuse(answer.error);
    if (answer.arrived)
        etcd::succeeded(answer.body) ? succeed(answer.sent) : examine(answer);
    // Without an answer the same is sent again, to the next member: it may have been carried out,
    // or may still be.
    if (!answer.arrived || batch || resignHandler || !asked.empty() || !asking.empty())
        turn();
}

void Leadership::refuse(const std::string& error) {
    if (underWay != Content::batch)
        return;
    unproven = true;
    finishBatch(error);
    turn();
}

void Leadership::succeed(Time sent) {
    end = std::max(end, sent + leadershipTime);
    unproven = false;
    const auto confirmed = std::exchange(asking, {});
    if (underWay == Content::batch) {
        written = batch->number;
        finishBatch("");
    } else if (underWay == Content::resignation) {
        lose("");
    }
    callAll(confirmed, true);
}

void Leadership::examine(const EtcdAnswer& answer) {
    const auto active = etcd::getKeyValues(answer.body, 0);
    const auto number = etcd::getKeyValues(answer.body, 1);
    if (active.empty() || active.front().createRevision != leader.term ||
        active.front().value != leader.toText())
        return lose("");
    const auto found = number.empty() ? std::nullopt : parseNumber(number.front().value, numbered);
    if (found && *found > written && underWay == Content::batch && *found == batch->number)
        succeed(answer.sent); // it went through when it was sent before
    else if (found && *found > written)
        written = *found; // one that was refused when it was sent again had gone through too
    else
        lose(
            "etcd has not what this server has written last: it has gone back in time, or somebody "
            "else has written there");
}

void Leadership::finishBatch(const std::string& failure) {
    const auto finished = std::exchange(batch, {});
    finished->handler(failure, finished->mayBeWritten);
}

void Leadership::lose(const std::string& reason) {
    lost = true;
    end = Time(boost::posix_time::neg_infin);
    asking.insert(asking.end(), asked.begin(), asked.end());
    asked.clear();
    callAll(std::exchange(asking, {}), false);
    if (batch)
        finishBatch(notActiveAnyMore);
    resignHandler ? resignHandler() : onLoss(reason);
}

void Leadership::beat() {
    if (lost)
        return;
    alarm.set(beatInterval, [this] { beat(); });
    if (!keeping.isBusy())
        keeping.post("/v3/lease/keepalive", {{"ID", std::to_string(leaseId)}},
                     [](const EtcdAnswer&) {
                         // Whether it is alive shows in the next guarded transaction.
                     });
    turn();
}

} // namespace norvane
