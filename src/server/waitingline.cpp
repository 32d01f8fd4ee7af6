#include "server/waitingline.h"

namespace norvane {

void WaitingLine::restore(const Place& place) {
    places.insert(place);
    ++nbWaiting;
}

WaitingLine::Number WaitingLine::add(const Waiter& waiter, Time now, Time end) {
    restore({last + 1, now, end, waiter});
    return reserve();
}

bool WaitingLine::resume(Number number, const Waiter& waiter, Time end) {
    const auto place = places.find(number);
    if (place == places.end())
        return false;
    places.modify(place, [&](Place& changed) {
        changed.waiter = waiter;
        changed.end = end;
    });
    ++nbWaiting;
    return true;
}

void WaitingLine::passOver(Number number) {
    Waiter waiter; // goes when the line is in order again
    places.modify(places.find(number), [&](Place& changed) {
        changed.waiter.swap(waiter);
        changed.end = Time(boost::posix_time::pos_infin);
    });
    --nbWaiting;
}

void WaitingLine::remove(Number number) {
    const auto place = places.find(number);
    if (place == places.end())
        return;
    const Waiter waiter = place->waiter; // likewise
    if (waiter)
        --nbWaiting;
    places.erase(place);
}

void WaitingLine::clear() {
    Places ended;
    ended.swap(places);
    nbWaiting = 0;
}

const WaitingLine::Place* WaitingLine::getFirst() const {
    return nbWaiting == 0 ? nullptr : &*places.get<ByTurn>().begin();
}

const WaitingLine::Place* WaitingLine::getNextToEnd() const {
    return nbWaiting == 0 ? nullptr : &*places.get<ByEnd>().begin();
}

const WaitingLine::Place* WaitingLine::find(Number number) const {
    const auto place = places.find(number);
    return place == places.end() ? nullptr : &*place;
}

std::size_t WaitingLine::countBefore(Number number) const {
    return places.rank(places.find(number));
}

} // namespace norvane
