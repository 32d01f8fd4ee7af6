#pragma once

#include "cluster/alarm.h"
#include "cluster/etcdclient.h"
#include "cluster/poolkeys.h"
#include "pool/leaserecord.h"

#include <boost/asio/io_service.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace norvane {

/// The value under a lease's key.
std::string formatRecord(const LeaseRecord& lease);
/// The lease with that id and value; what the value does not say is not known.
LeaseRecord parseRecord(TokenId id, const std::string& value);

/// Reads the records of all leases from etcd, as they stood at one moment, a page at a time, so
/// that the event loop is free in between.
class LeaseTable {
public:
    /// What is called with the leases of each page.
    using PageHandler = std::function<void(const std::vector<LeaseRecord>& leases)>;
    /// What is called before the first page: that may happen again later.
    using Handler = std::function<void()>;

    LeaseTable(boost::asio::io_service& ioService, boost::shared_ptr<EtcdMembers> members,
               const PoolKeys& keys)
        : keys(keys), client(ioService, std::move(members)), pause(ioService) {}

    /// Reads the table as it stood at this revision of etcd or later. Goes on until etcd answers;
    /// is called once. Not to be destroyed in a handler.
    void read(std::int64_t revision, Handler onBegin, PageHandler onPage, Handler onEnd);

private:
    void begin();
    void askPage();
    void handleAnswer(const EtcdAnswer& answer);
    void readPage(const nlohmann::json& page);
    void handlePage(const nlohmann::json& page);

    const PoolKeys keys;
    EtcdClient client;
    Alarm pause;
    Handler onBegin;
    PageHandler onPage;
    Handler onEnd;
    std::int64_t least = 0;    ///< the revision from which on the table is wanted
    std::int64_t revision = 0; ///< at which it is read; 0 until the first page has come
    std::string next;          ///< the first key of the next page; empty after the last
};

} // namespace norvane
