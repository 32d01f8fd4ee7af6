#include "pool/leasepool.h"

#include <algorithm>

namespace norvane {

namespace {

/// How many lapsed leases are ended at once. Where each is written to the journal and the event log
/// too, that takes a millisecond or two.
constexpr std::size_t sweptAtOnce = 100;

} // namespace

LeasePool::LeasePool(std::size_t size, Clock clock, IdSource ids)
    : size(size), clock(std::move(clock)), ids(std::move(ids)) {
    // Room for all at once: the index by id never has to be built anew amid a request.
    leases.reserve(size);
}

void LeasePool::reset(std::size_t newSize) {
    leases.reserve(newSize);
    leases.clear();
    nbLapsed = 0;
    size = newSize;
}

void LeasePool::restore(const std::vector<LeaseRecord>& held) {
    endLapsed(nbLapsed);
    const Time now = clock();
    leases.reserve(std::max(size, held.size()));
    for (const auto& lease : held)
        leases.insert({lease.id, now});
}

std::optional<TokenId> LeasePool::take() {
    look();
    if (getNbLeft() >= size)
        return {};
    if (leases.size() >= size)
        endLapsed(leases.size() - size + 1);
    for (;;) {
        const TokenId id = ids.draw();
        const Time now = readTime();
        const auto [lease, isNew] = leases.insert({id, now});
        if (isNew)
            return id;
        if (hasLapsed(*lease)) {
            endLapsed(lease);
            leases.insert({id, now});
            return id;
        }
        if (ids.unique)
            continue;
        setStamp(lease, now);
        return id;
    }
}

bool LeasePool::renew(TokenId id) {
    const Time now = look();
    const auto lease = find(id);
    if (lease == leases.end())
        return false;
    setStamp(lease, now);
    return true;
}

bool LeasePool::drop(TokenId id) {
    look();
    const auto lease = find(id);
    if (lease == leases.end())
        return false;
    if (onEnd)
        onEnd(id, LeaseEnd::dropped);
    leases.erase(lease);
    return true;
}

void LeasePool::cancel(TokenId id) {
    const auto lease = find(id);
    if (lease != leases.end())
        leases.erase(lease);
}

bool LeasePool::isHeld(TokenId id) {
    look();
    return find(id) != leases.end();
}

std::size_t LeasePool::getNbHeld() {
    look();
    return getNbLeft();
}

Usage LeasePool::getUsage() {
    const std::size_t held = getNbHeld();
    return {held, held < size ? size - held : 0};
}

std::size_t LeasePool::getSize() {
    look();
    return size;
}

void LeasePool::sweepSome() {
    restIsDue = false;
    endLapsed(std::min(nbLapsed, sweptAtOnce));
    if (nbLapsed == 0 || !onRest)
        return;
    onRest();
    restIsDue = true;
}

std::optional<LeaseAge> LeasePool::getAge(TokenId id) const {
    const auto lease = find(id);
    if (lease == leases.end())
        return {};
    const auto sinceStamp = clock() - lease->stamp;
    if (sinceStamp > lapseTime)
        return {};
    return LeaseAge{sinceStamp, lapseTime - sinceStamp};
}

Time LeasePool::getNextLapse() const {
    const auto& byStamp = leases.get<ByStamp>();
    const auto next = nbLapsed == 0 ? byStamp.begin() : byStamp.lower_bound(lapsedBefore);
    return next == byStamp.end() ? Time(boost::posix_time::pos_infin) : next->stamp + lapseTime;
}

Time LeasePool::look() {
    const Time now = readTime();
    const auto& byStamp = leases.get<ByStamp>();
    if (!byStamp.empty() && byStamp.begin()->stamp + lapseTime < now)
        findLapsed(now);
    return now;
}

void LeasePool::findLapsed(Time now) {
    const auto& byStamp = leases.get<ByStamp>();
    const Time bound = now - lapseTime;
    if (nbLapsed == 0 || lapsedBefore < bound) {
        auto next = nbLapsed == 0 ? byStamp.begin() : byStamp.lower_bound(lapsedBefore);
        for (; next != byStamp.end() && next->stamp < bound; ++next)
            ++nbLapsed;
        lapsedBefore = bound;
    }
    if (!restIsDue)
        sweepSome();
}

Time LeasePool::readTime() {
    const Time now = clock();
    // The clock has stepped back by more than a lease lasts, of all times now: what gets this time
    // for its stamp would count among the lapsed.
    if (nbLapsed != 0 && now < lapsedBefore)
        endLapsed(nbLapsed);
    return now;
}

LeasePool::Position LeasePool::find(TokenId id) const {
    const auto lease = leases.find(id);
    return lease != leases.end() && hasLapsed(*lease) ? leases.end() : lease;
}

void LeasePool::endLapsed(std::size_t number) {
    for (; number > 0; --number)
        endLapsed(leases.project<ById>(leases.get<ByStamp>().begin()));
}

void LeasePool::endLapsed(Position lease) {
    if (onEnd)
        onEnd(lease->id, LeaseEnd::lapsed);
    leases.erase(lease);
    --nbLapsed;
}

void LeasePool::setStamp(Position lease, Time stamp) {
    leases.modify(lease, [stamp](Lease& changed) { changed.stamp = stamp; });
}

} // namespace norvane
