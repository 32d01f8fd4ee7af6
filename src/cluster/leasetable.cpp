#include "cluster/leasetable.h"

#include "cluster/etcdjson.h"

#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>
#include <utility>

namespace norvane {

namespace {

/// How many records a page has: to read them takes the event loop no longer than 5 milliseconds.
constexpr int pageSize = 1000;

constexpr std::chrono::milliseconds errorPause(100);

const Time epoch(boost::gregorian::date(1970, 1, 1));
/// In seconds since then: the year 10000.
constexpr std::int64_t endOfTime = 253402300800;

} // namespace

std::string formatRecord(const LeaseRecord& lease) {
    nlohmann::json record{{"address", lease.address}};
    if (!lease.takenAt.is_special())
        record["since"] = (lease.takenAt - epoch).total_seconds();
    if (!lease.label.empty())
        record["label"] = lease.label;
    if (!lease.name.empty())
        record["name"] = lease.name;
    return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

LeaseRecord parseRecord(TokenId id, const std::string& value) {
    const auto record = nlohmann::json::parse(value, nullptr, false);
    LeaseRecord lease{id};
    try {
        lease.address = record.value("address", "");
        lease.label = record.value("label", "");
        lease.name = record.value("name", "");
        const auto since = record.value("since", std::int64_t(-1));
        if (since >= 0 && since < endOfTime)
            lease.takenAt = epoch + boost::posix_time::seconds(since);
    } catch (const std::exception&) {
        // Somebody else has written it: the lease is held all the same.
    }
    return lease;
}

void LeaseTable::read(std::int64_t revision, Handler onBegin, PageHandler onPage, Handler onEnd) {
    least = revision;
    this->onBegin = std::move(onBegin);
    this->onPage = std::move(onPage);
    this->onEnd = std::move(onEnd);
    begin();
}

void LeaseTable::begin() {
    revision = 0;
    next = keys.getFirstLease();
    onBegin();
    askPage();
}

void LeaseTable::askPage() {
    client.post("/v3/kv/range",
                etcd::rangePrefix(next, keys.getEndOfLeases(), pageSize, revision).body,
                [this](const EtcdAnswer& answer) { handleAnswer(answer); });
}

void LeaseTable::handleAnswer(const EtcdAnswer& answer) {
    if (!answer.arrived)
        askPage();
    else if (!answer.error.empty()) // likely what was to be read has been compacted
        pause.set(errorPause, [this] { begin(); });
    else
        readPage(answer.body);
}

void LeaseTable::readPage(const nlohmann::json& page) {
    try {
        handlePage(page);
    } catch (const std::exception&) {
        // It makes no sense, or memory has run out.
        revision = 0;
    }
    if (revision == 0)
        return pause.set(errorPause, [this] { begin(); });
    if (next.empty())
        return onEnd();
    askPage();
}

void LeaseTable::handlePage(const nlohmann::json& page) {
    const std::int64_t found = etcd::getRevision(page);
    if (found < least)
        return; // a member that has not heard of the takeover
    if (revision == 0)
        revision = found;
    std::vector<LeaseRecord> leases;
    const auto records = etcd::getKeyValues(page);
    for (const auto& record : records) {
        const auto id = keys.getId(record.key);
        if (id)
            leases.push_back(parseRecord(*id, record.value));
        else
            std::cerr << "tokenserver: what is [" << record.key << "] in etcd? It is no lease."
                      << std::endl;
    }
    onPage(leases);
    next = etcd::hasMore(page) ? records.back().key + '\0' : "";
}

} // namespace norvane
