#pragma once

#include "cluster/alarm.h"
#include "cluster/poolkeys.h"
#include "etcd/etcdclient.h"
#include "pool/leaserecord.h"

#include <boost/asio/io_service.hpp>
#include <boost/core/noncopyable.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

namespace norvane {

/// The value under a lease's key.
std::string formatRecord(const LeaseRecord& lease);
/// The lease with that id and value; what the value does not say is not known.
LeaseRecord parseRecord(TokenId id, const std::string& value);

/// Reads the records of all leases from etcd while nobody changes them: in ranges of ids of about
/// 1000 records each, from all members of etcd at once. The event loop is free after each answer.
class LeaseTable : boost::noncopyable {
public:
    /// What is called with the leases of each answer, once for each lease; where memory has run out
    /// for one, again.
    using PageHandler = std::function<void(const std::vector<LeaseRecord>& leases)>;
    using Handler = std::function<void()>;

    LeaseTable(boost::asio::io_service& ioService, boost::shared_ptr<EtcdMembers> members,
               const PoolKeys& keys);

    /// Reads the table as it has stood since this revision of etcd. Whether it has is the caller's
    /// to prove, at the end. About so many leases are expected. Goes on until etcd answers; is
    /// called once. Not to be destroyed in a handler.
    void read(std::int64_t revision, std::size_t nbExpected, PageHandler onPage, Handler onEnd);

private:
    /// From a key to before another one.
    struct Range {
        std::string from; ///< empty: there is no more of it
        std::string to;
    };
    /// Reads one range after the other. The members that it asks are its own, so that one that
    /// fails slows down only a part of the others.
    struct Reader {
        Reader(boost::asio::io_service& ioService, const boost::shared_ptr<EtcdMembers>& members,
               int limit)
            : client(ioService, members, EtcdClient::Patience::forLongAnswers), pause(ioService),
              limit(limit) {}

        EtcdClient client;
        Alarm pause;
        Range range;
        int limit; ///< how many records an answer may have
    };

    void divide(std::size_t nbRanges);
    void readNext(Reader& reader);
    void ask(Reader& reader);
    void handleAnswer(Reader& reader, const EtcdAnswer& answer);
    /// Hands out what has been found; false if it is older than what is wanted.
    bool readPage(Range& range, const nlohmann::json& page);

    boost::asio::io_service& ioService;
    const boost::shared_ptr<EtcdMembers> members;
    const PoolKeys keys;
    PageHandler onPage;
    Handler onEnd;
    std::int64_t least = 0; ///< the revision from which on the table is wanted
    std::vector<Range> waiting;
    std::size_t nbReading = 0;
    std::list<Reader> readers;
};

} // namespace norvane
