#include "history.h"

#include <algorithm>
#include <map>
#include <regex>
#include <tuple>

namespace norvane::bench {

namespace {

/// A holder's belief that it has a token.
struct Lease {
    int client;
    std::string id;
    Moment begin;
    Moment end;
    bool isOver = false; ///< released or refused, so that its end is no loss
};

std::string describe(const Lease& lease) {
    return "client " + std::to_string(lease.client) + ", id " + lease.id;
}

bool isOfProtocol(const Exchange& exchange) {
    static const std::regex grant("\\+OK (0|[1-9][0-9]{0,9})");
    constexpr auto largestId = 4294967295;
    const auto& reply = exchange.reply;
    switch (exchange.kind) {
    case Exchange::Kind::take:
        return reply == "-ERR No token available. Please wait." ||
               (std::regex_match(reply, grant) && std::stoll(reply.substr(4)) <= largestId);
    case Exchange::Kind::refresh:
        return reply == "+OK Token refreshed" ||
               reply == "-ERR The provided token id is incorrect.";
    case Exchange::Kind::release:
        return reply == "+OK Token released";
    }
    return false;
}

/// Goes through the history; knows each client's lease.
class Judge {
public:
    Judge(const History& history, Moment end) : end(end) {
        for (const auto& exchange : history)
            add(exchange);
        for (auto& lease : current)
            finish(lease.second);
    }

    Verdict verdict;
    std::vector<Lease> leases;

private:
    void add(const Exchange& exchange) {
        const bool isAnswered = !exchange.reply.empty();
        if (isAnswered && !isOfProtocol(exchange))
            verdict.wrong.push_back({exchange.answered, exchange.reply});
        const auto held = current.find(exchange.client);
        if (exchange.kind == Exchange::Kind::take) {
            if (held != current.end()) {
                finish(held->second);
                current.erase(held);
            }
            if (isAnswered && exchange.isGranted())
                current.emplace(exchange.client,
                                Lease{exchange.client, exchange.reply.substr(4), exchange.answered,
                                      exchange.sent + leaseTime});
        } else if (held != current.end() && !held->second.isOver) {
            if (exchange.kind == Exchange::Kind::release)
                release(held->second, exchange);
            else if (isAnswered && exchange.answered < held->second.end)
                refresh(held->second, exchange);
        }
    }

    static void release(Lease& lease, const Exchange& exchange) {
        if (!exchange.isSent() || exchange.sent >= lease.end)
            return;
        lease.end = exchange.sent;
        lease.isOver = true;
    }

    void refresh(Lease& lease, const Exchange& exchange) {
        lease.isOver = !exchange.isGranted();
        lease.end = lease.isOver ? exchange.answered : exchange.sent + leaseTime;
        if (lease.isOver)
            verdict.lost.push_back({exchange.answered, describe(lease) + ": refresh refused"});
    }

    void finish(const Lease& lease) {
        if (!lease.isOver && lease.end <= end)
            verdict.lost.push_back({lease.end, describe(lease) + ": not refreshed in time"});
        if (lease.begin < lease.end)
            leases.push_back(lease);
    }

    const Moment end;
    std::map<int, Lease> current;
};

void findSurplus(const std::vector<Lease>& leases, long nbTokens, Verdict& verdict) {
    // At the same moment ends come before beginnings.
    std::vector<std::tuple<Moment, long, const Lease*>> changes;
    for (const auto& lease : leases) {
        changes.emplace_back(lease.begin, 1, &lease);
        changes.emplace_back(lease.end, -1, &lease);
    }
    std::sort(changes.begin(), changes.end());
    long holders = 0;
    for (const auto& [when, change, lease] : changes) {
        holders += change;
        verdict.mostHolders = std::max(verdict.mostHolders, holders);
        if (change > 0 && holders > nbTokens)
            verdict.surplus.push_back(
                {when, describe(*lease) + " is holder number " + std::to_string(holders)});
    }
}

void findShared(std::vector<Lease> leases, Verdict& verdict) {
    std::sort(leases.begin(), leases.end(), [](const Lease& one, const Lease& other) {
        return std::tie(one.id, one.begin) < std::tie(other.id, other.begin);
    });
    const Lease* longest = nullptr;
    for (const auto& lease : leases) {
        const bool isSame = longest != nullptr && longest->id == lease.id;
        if (isSame && lease.begin < longest->end)
            verdict.shared.push_back(
                {lease.begin, describe(lease) + " has the id of " + describe(*longest)});
        if (!isSame || lease.end > longest->end)
            longest = &lease;
    }
}

} // namespace

Verdict judge(const History& history, long nbTokens, Moment end) {
    Judge judge(history, end);
    findSurplus(judge.leases, nbTokens, judge.verdict);
    findShared(judge.leases, judge.verdict);
    return judge.verdict;
}

} // namespace norvane::bench
