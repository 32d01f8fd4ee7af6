#include "cluster/leasetable.h"

#include "etcd/etcdjson.h"
#include "pool/idsource.h"

#include <algorithm>
#include <boost/smart_ptr/make_shared.hpp>
#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>
#include <utility>

namespace norvane {

namespace {

/// How many records a range has, if all goes as expected: to read them takes the event loop no
/// longer than 5 milliseconds.
constexpr std::size_t rangeSize = 1000;

/// How many records an answer has at most. That it is seldom reached matters: wherever there is
/// more, etcd counts all that is left of the range.
constexpr int answerLimit = 1500;
/// The same of a member that has failed to answer, which may be too slow for more.
constexpr int leastAnswerLimit = 100;

/// While one answer of a member is read here it prepares another one.
constexpr std::size_t readersPerMember = 2;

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

LeaseTable::LeaseTable(boost::asio::io_service& ioService, boost::shared_ptr<EtcdMembers> members,
                       const PoolKeys& keys)
    : ioService(ioService), members(std::move(members)), keys(keys) {}

void LeaseTable::read(std::int64_t revision, std::size_t nbExpected, PageHandler onPage,
                      Handler onEnd) {
    least = revision;
    this->onPage = std::move(onPage);
    this->onEnd = std::move(onEnd);
    divide(nbExpected / rangeSize + 1);
    const std::size_t nbMembers = members->getNbMembers();
    const std::size_t nbReaders = std::min(waiting.size(), readersPerMember * nbMembers);
    for (std::size_t reader = 0; reader < nbReaders; ++reader)
        readers.emplace_back(
            ioService, boost::make_shared<EtcdMembers>(*members, members->getCurrent() + reader),
            answerLimit);
    nbReading = nbReaders;
    for (auto& reader : readers)
        readNext(reader);
}

void LeaseTable::divide(std::size_t nbRanges) {
    // Ids are drawn evenly. The ends are the table's, so that no key is left out, whatever it is.
    waiting.push_back({keys.getFirstLease(), keys.getEndOfLeases()});
    for (std::size_t at = 1; at < nbRanges; ++at) {
        const std::string border = keys.getLease(static_cast<TokenId>(at * idLimit / nbRanges));
        waiting.push_back({border, std::exchange(waiting.back().to, border)});
    }
}

void LeaseTable::readNext(Reader& reader) {
    if (waiting.empty()) {
        if (--nbReading == 0)
            onEnd();
        return;
    }
    reader.range = std::move(waiting.back());
    waiting.pop_back();
    ask(reader);
}

void LeaseTable::ask(Reader& reader) {
    reader.client.post("/v3/kv/range",
                       etcd::rangePrefix(reader.range.from, reader.range.to, reader.limit).body,
                       [this, &reader](const EtcdAnswer& answer) { handleAnswer(reader, answer); });
}

void LeaseTable::handleAnswer(Reader& reader, const EtcdAnswer& answer) {
    if (!answer.arrived) {
        reader.limit = std::max(reader.limit / 2, leastAnswerLimit);
        return ask(reader);
    }
    reader.limit = std::min(reader.limit * 2, answerLimit);
    bool isRead = false;
    try {
        isRead = answer.error.empty() && readPage(reader.range, answer.body);
    } catch (const std::exception&) {
        // It makes no sense, or memory has run out: it is asked for again.
    }
    if (!isRead)
        reader.pause.set(errorPause, [this, &reader] { ask(reader); });
    else
        reader.range.from.empty() ? readNext(reader) : ask(reader);
}

bool LeaseTable::readPage(Range& range, const nlohmann::json& page) {
    if (etcd::getRevision(page) < least)
        return false; // a member that has not heard of the takeover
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
    const std::string next = etcd::hasMore(page) ? records.back().key + '\0' : "";
    onPage(leases);
    range.from = next;
    return true;
}

} // namespace norvane
