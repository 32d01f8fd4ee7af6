#pragma once

#include "etcd/etcdanswer.h"
#include "etcd/etcdmembers.h"

#include <boost/asio/io_service.hpp>
#include <boost/core/noncopyable.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>
#include <chrono>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace norvane {

class EtcdConnection;

/// Asks an etcd cluster through its JSON gateway, one request at a time, over a connection that is
/// kept between requests.
///
///     EtcdClient client(ioService, members);
///     client.post("/v3/kv/range", etcd::range(key).body, [](const EtcdAnswer& answer) { ... });
///
/// All calls and handlers on the event loop's thread; only host names are looked up on the thread
/// that Asio has for that.
class EtcdClient : boost::noncopyable {
public:
    using Handler = std::function<void(const EtcdAnswer& answer)>;

    /// How a request's time is counted: in all, or, for answers that are long, anew from each part
    /// of the answer on.
    enum class Patience { inAll, forLongAnswers };

    /// What a request may take that only reads; then the next member may do better.
    static constexpr std::chrono::milliseconds readLimit{1000};
    /// And one that writes: a majority of the members has to have it on disk.
    static constexpr std::chrono::milliseconds writeLimit{2500};

    /// The event loop must outlive the client.
    EtcdClient(boost::asio::io_service& ioService, boost::shared_ptr<EtcdMembers> members,
               Patience patience = Patience::inAll);
    /// No handler is called afterwards.
    ~EtcdClient();

    /// Whether a request is under way: its handler has not been called yet.
    bool isBusy() const;

    /// Sends the body to the path, /v3/..., of the member to be asked now; not while busy. The
    /// handler is called once, never inside this call; it may begin the next request, and it may
    /// destroy the client.
    ///
    /// The request has so long in all. When that has passed, when the connection fails, or when
    /// etcd answers that it failed itself or what cannot be understood, then the answer has not
    /// arrived, and the next member is asked from then on; so that nobody is kept busy by members
    /// that are down, the handler is called at least 50 ms after this call then. Throws
    /// std::bad_alloc with nothing begun.
    void post(const std::string& path, const nlohmann::json& body, Handler handler,
              std::chrono::milliseconds limit = readLimit);

private:
    boost::asio::io_service& ioService;
    const boost::shared_ptr<EtcdMembers> members;
    const Patience patience;
    /// The last one, usable or not; null before the first request.
    boost::shared_ptr<EtcdConnection> connection;
};

} // namespace norvane
