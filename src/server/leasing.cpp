// What a server does with its leases.

#include "base/tokenexception.h"
#include "server/tokenserver.h"

#include <iostream>
#include <utility>

namespace norvane {

namespace {

const char* const unknownId = "The provided token id is incorrect.";

} // namespace

void TokenServer::keepLeases(boost::shared_ptr<Journal> journal,
                             const std::vector<LeaseRecord>& held,
                             boost::posix_time::time_duration lapseTime) {
    this->journal = std::move(journal);
    leases.setLapseTime(lapseTime);
    restoreLeases(held);
}

void TokenServer::resetPool(unsigned nbTokens) {
    leases.reset(nbTokens);
    if (observer)
        observer->reset();
    if (queue && peers)
        queue->sendElsewhere();
    settle();
}

void TokenServer::restoreLeases(const std::vector<LeaseRecord>& held) {
    leases.restore(held);
    if (observer)
        observer->restored(held);
}

TokenId TokenServer::takeToken(const Client& client, TakeHandler handler) {
    const auto id = settle() ? std::nullopt : leases.take();
    if (!id)
        throw TokenException(__FILE__, __LINE__, __func__,
                             refuseTake(client, "No token available. Please wait."));
    if (journal) {
        record({*id, client.address, systemTime(), "", client.name}, client, std::move(handler));
    } else {
        logTaken(*id);
        if (observer)
            observer->taken({*id, client.address, systemTime(), "", client.name}, client);
    }
    return *id;
}

void TokenServer::record(const LeaseRecord& lease, const Client& client, TakeHandler handler) {
    try {
        journal->record(
            lease, [this, lease, client, handler = std::move(handler)](const std::string& failure) {
                const std::string refusal = finishTake(lease, client, failure);
                if (!refusal.empty())
                    settle();
                if (handler)
                    handler(lease.id, refusal);
            });
    } catch (...) {
        leases.cancel(lease.id); // memory has run out
        throw;
    }
}

std::string TokenServer::finishTake(const LeaseRecord& lease, const Client& client,
                                    const std::string& failure) {
    if (!failure.empty()) {
        leases.cancel(lease.id);
        return refuseTake(client, "The token cannot be recorded: " + failure);
    }
    if (!leases.isHeld(lease.id))
        return refuseTake(client, "The lease has lapsed before it was recorded.");
    logTaken(lease.id);
    if (observer)
        observer->taken(lease, client);
    return "";
}

void TokenServer::logTaken(TokenId id) {
    ++counters.takes;
    log("** Token taken ( ", id, " ) ");
    logTokenUsage();
}

std::string TokenServer::refuseTake(const Client& client, const std::string& reason) {
    if (peers && !peers->isActive())
        return reason; // another server is asked
    ++counters.refusedTakes;
    if (observer)
        observer->takeRefused(client, reason);
    return reason;
}

void TokenServer::refreshToken(TokenId id, const Client& client) {
    if (leases.renew(id)) {
        ++counters.refreshes;
        if (observer)
            observer->refreshed(id, client);
        return;
    }
    countWrongId(counters.refusedRefreshes, client);
    if (observer && isActive())
        observer->refreshRefused(id, client);
    throw TokenException(__FILE__, __LINE__, __func__, unknownId);
}

void TokenServer::releaseToken(TokenId id, const Client& client) {
    if (!leases.drop(id))
        return countWrongId(counters.wrongReleases, client);
    ++counters.releases;
    log("** Token released ( ", id, " ) ");
    logTokenUsage();
    if (observer)
        observer->released(id, client);
    settle();
}

void TokenServer::handleEnd(TokenId id, LeaseEnd end) {
    if (journal)
        journal->forget(id);
    if (end != LeaseEnd::lapsed)
        return;
    ++counters.lapses;
    if (observer)
        observer->lapsed(id);
}

void TokenServer::labelToken(TokenId id, const std::string& text, const Client& client) {
    if (!leases.isHeld(id)) {
        countWrongId(counters.wrongLabels, client);
        throw TokenException(__FILE__, __LINE__, __func__, unknownId);
    }
    if (journal)
        journal->label(id, text);
    if (observer)
        observer->labelled(id, text);
}

void TokenServer::countWrongId(std::uint64_t& counter, const Client& client) {
    if (!isActive())
        return; // another server is asked
    ++counter;
    const std::string warning = strict ? wrongIds.add(client.address, now()) : "";
    if (!warning.empty())
        std::cerr << "tokenserver: " << warning << std::endl;
}

void TokenServer::countHttp(const Client& client) {
    ++counters.httpEnds;
    if (observer)
        observer->httpRefused(client);
}

bool TokenServer::isTokenTaken(TokenId id) { return leases.isHeld(id); }

unsigned TokenServer::getNbTokens() { return static_cast<unsigned>(leases.getSize()); }

int TokenServer::getNbFreeTokens() { return settle() ? 0 : static_cast<int>(leases.getNbFree()); }

void TokenServer::logTokenUsage() {
    log(leases.getNbHeld(), " taken token(s), ", leases.getNbFree(), " free token(s)");
}

} // namespace norvane
