#pragma once

#include "etcd/etcdendpoints.h"

#include <boost/core/noncopyable.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <string>
#include <vector>

namespace boost::asio::ssl {
class context;
}

namespace norvane {

/// Names of files in PEM format for members that are reached by https; empty where there is none.
struct EtcdTls {
    std::string caFile; ///< who may have signed a member's certificate; else whom the system trusts
    std::string certFile; ///< this client's certificate, with those that lead to its authority
    std::string keyFile; ///< its key, without a password; not without a certificate, nor it without
};

/// The members of an etcd cluster and which one is asked next; shared by all clients of one server.
/// On the event loop's thread only.
class EtcdMembers : boost::noncopyable {
public:
    /// At least one endpoint. Reads the files once; throws TokenException with the name of the one
    /// that cannot be used.
    explicit EtcdMembers(std::vector<EtcdEndpoint> endpoints, const EtcdTls& tls = {});

    /// The same members for somebody by himself: who has failed there is still asked here. From
    /// that member on, which may be counted round.
    EtcdMembers(const EtcdMembers& members, std::size_t first)
        : endpoints(members.endpoints), current(first % endpoints.size()),
          tlsContext(members.tlsContext) {}

    /// The number of the member to ask.
    std::size_t getCurrent() const { return current; }
    const EtcdEndpoint& getEndpoint(std::size_t member) const { return endpoints[member]; }

    /// To be called where this member has failed, and how: the next one is asked from now on,
    /// unless somebody else has moved on already.
    void next(std::size_t fromMember, const boost::system::error_code& failure);

    std::size_t getNbMembers() const { return endpoints.size(); }
    /// The member that has failed last, and how, for whoever runs the server; empty if none has.
    std::string getLastFailure() const;

    /// What secure connections need: TLS 1.2 or later, and a member's certificate is verified.
    boost::asio::ssl::context& getTlsContext() const { return *tlsContext; }

private:
    const std::vector<EtcdEndpoint> endpoints;
    std::size_t current = 0;
    std::size_t lastFailed = 0;
    boost::system::error_code lastFailure;
    const boost::shared_ptr<boost::asio::ssl::context> tlsContext;
};

} // namespace norvane
