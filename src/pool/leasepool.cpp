#include "pool/leasepool.h"

#include <algorithm>

namespace norvane {

LeasePool::LeasePool(std::size_t size, Clock clock, IdSource ids)
    : size(size), clock(std::move(clock)), ids(std::move(ids)) {
    // Room for all at once: the index by id never has to be built anew amid a request.
    leases.reserve(size);
}

void LeasePool::reset(std::size_t newSize) {
    leases.reserve(newSize);
    leases.clear();
    size = newSize;
}

void LeasePool::restore(const std::vector<LeaseRecord>& held) {
    const Time now = clock();
    leases.reserve(std::max(size, held.size()));
    for (const auto& lease : held)
        leases.insert({lease.id, now});
}

std::optional<TokenId> LeasePool::take() {
    const Time now = sweep();
    if (leases.size() >= size)
        return {};
    for (;;) {
        const auto [lease, isNew] = leases.insert({ids.draw(), now});
        if (!isNew && ids.unique)
            continue;
        if (!isNew)
            setStamp(lease, now);
        return lease->id;
    }
}

bool LeasePool::renew(TokenId id) {
    const Time now = sweep();
    const auto lease = leases.find(id);
    if (lease == leases.end())
        return false;
    setStamp(lease, now);
    return true;
}

bool LeasePool::drop(TokenId id) {
    sweep();
    const auto lease = leases.find(id);
    if (lease == leases.end())
        return false;
    if (onEnd)
        onEnd(id, LeaseEnd::dropped);
    leases.erase(lease);
    return true;
}

bool LeasePool::isHeld(TokenId id) {
    sweep();
    return leases.count(id) != 0;
}

std::optional<LeaseAge> LeasePool::getAge(TokenId id) const {
    const auto lease = leases.find(id);
    if (lease == leases.end())
        return {};
    const auto sinceStamp = clock() - lease->stamp;
    return LeaseAge{sinceStamp, lapseTime - sinceStamp};
}

Time LeasePool::getNextLapse() const {
    const auto& byStamp = leases.get<ByStamp>();
    return byStamp.empty() ? Time(boost::posix_time::pos_infin)
                           : byStamp.begin()->stamp + lapseTime;
}

std::size_t LeasePool::getNbHeld() {
    sweep();
    return leases.size();
}

std::size_t LeasePool::getNbFree() {
    const std::size_t held = getNbHeld();
    return held < size ? size - held : 0;
}

std::size_t LeasePool::getSize() {
    sweep();
    return size;
}

Time LeasePool::sweep() {
    const Time now = clock();
    auto& byStamp = leases.get<ByStamp>();
    while (!byStamp.empty() && byStamp.begin()->stamp + lapseTime < now) {
        if (onEnd)
            onEnd(byStamp.begin()->id, LeaseEnd::lapsed);
        byStamp.erase(byStamp.begin());
    }
    return now;
}

void LeasePool::setStamp(Leases::index<ById>::type::iterator lease, Time stamp) {
    leases.modify(lease, [stamp](Lease& changed) { changed.stamp = stamp; });
}

} // namespace norvane
