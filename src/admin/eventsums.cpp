#include "admin/eventsums.h"

#include <iterator>

namespace norvane {

using boost::posix_time::seconds;

namespace {

/// Lines a second.
constexpr int linesLimit = 10;

const seconds window(1);
const seconds sumTime(10);

/// Those without an address, a few for each kind, come on top: hence not 1,000.
constexpr std::size_t mostKeys = 980;

std::string groupOf(const std::string& address) {
    return address.rfind("127.", 0) == 0 ? "127.0.0.0/8" : address;
}

} // namespace

bool EventSums::passes(const Event& event, Time now) {
    Entry& entry = find(event, now);
    if (now >= entry.windowEnd) {
        entry.windowEnd = now + window;
        entry.nbLines = 0;
    }
    if (entry.nbLines < linesLimit)
        return ++entry.nbLines, true;
    EventSum& sum = entry.sum;
    if (sum.number++ == 0) {
        sum.first = event.time;
        entry.due = now + sumTime;
        ++nbPending;
    }
    sum.last = event.time;
    sum.id = event.id;
    return false;
}

EventSums::Entry& EventSums::find(const Event& event, Time now) {
    Key key{event.kind->word, groupOf(event.client.address)};
    auto found = entries.find(key);
    if (found != entries.end())
        return found->second;
    if (entries.size() >= mostKeys)
        forgetIdle(now);
    if (entries.size() >= mostKeys)
        key.second.clear();
    Entry& entry = entries[key];
    entry.sum.kind = event.kind;
    entry.sum.address = key.second;
    return entry;
}

void EventSums::forgetIdle(Time now) {
    if (now < nextForgetting)
        return;
    nextForgetting = now + window;
    for (auto entry = entries.begin(); entry != entries.end();) {
        const bool idle = entry->second.sum.number == 0 && now >= entry->second.windowEnd;
        entry = idle ? entries.erase(entry) : std::next(entry);
    }
}

void addSum(JsonWriter& json, const EventSum& sum) {
    json.open('{').add("time", sum.last).add("event", sum.kind->word);
    json.add("number", sum.number).add("first", sum.first);
    if (sum.id)
        json.add("id", *sum.id);
    if (!sum.address.empty())
        json.add("address", sum.address);
    json.close('}');
}

} // namespace norvane
