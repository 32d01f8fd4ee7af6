// What a server does with its leases.

#include "base/tokenexception.h"
#include "server/tokenserver.h"

#include <algorithm>
#include <iostream>
#include <utility>

namespace norvane {

void TokenServer::keepLeases(boost::shared_ptr<Journal> journal,
                             const std::vector<LeaseRecord>& held,
                             boost::posix_time::time_duration lapseTime) {
    this->journal = std::move(journal);
    this->journal->setRecoveryHandler([this] { settle(); });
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

void TokenServer::record(const LeaseRecord& lease, const Client& client, TakeHandler handler) {
    const std::size_t nbBefore = recording.size();
    try {
        recording.push_back(now());
        journal->record(
            lease, [this, lease, client, handler = std::move(handler)](const std::string& failure) {
                recording.pop_front();
                const std::string refusal = finishTake(lease, client, failure);
                // Whoever has waited for it is back at its place before another gets it.
                if (handler)
                    handler(lease.id, refusal);
                if (!refusal.empty())
                    settle();
            });
    } catch (...) {
        recording.resize(nbBefore);
        leases.cancel(lease.id); // memory has run out
        throw;
    }
}

boost::posix_time::time_duration TokenServer::getLongestRecording() const {
    const boost::posix_time::time_duration none;
    return recording.empty() ? none : std::max(now() - recording.front(), none);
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
    const Usage usage = leases.getUsage();
    log(usage.taken, " taken token(s), ", usage.free, " free token(s)");
}

} // namespace norvane
