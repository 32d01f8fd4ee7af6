#include "etcd/etcdmembers.h"

#include "base/tokenexception.h"

#include <algorithm>
#include <boost/asio/ssl/context.hpp>
#include <boost/smart_ptr/make_shared.hpp>
#include <cerrno>
#include <openssl/ssl.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace norvane {

namespace ssl = boost::asio::ssl;

namespace {

/// Hands the file to the context, where there is one.
template <typename Use>
void useFile(const std::string& fileName, const char* what, Use use) {
    if (fileName.empty())
        return;
    const auto refuse = [&](const std::string& reason) {
        throw TokenException(__FILE__, __LINE__, "useFile",
                             "Cannot use file [" + fileName + "] as the " + what +
                                 " for etcd: " + reason);
    };
    // OpenSSL has no words for it.
    if (access(fileName.c_str(), R_OK) != 0)
        refuse(std::generic_category().message(errno));
    try {
        use();
    } catch (const boost::system::system_error& failure) {
        refuse(failure.code().message());
    }
}

boost::shared_ptr<ssl::context> createContext(const std::vector<EtcdEndpoint>& endpoints,
                                              const EtcdTls& tls) {
    auto context = boost::make_shared<ssl::context>(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    context->set_verify_mode(ssl::verify_peer);
    // A key with a password is an error: OpenSSL would ask on the terminal.
    context->set_password_callback([](std::size_t, ssl::context::password_purpose) { return ""; });
    if (tls.certFile.empty() != tls.keyFile.empty())
        throw TokenException(__FILE__, __LINE__, __func__,
                             "A certificate for etcd needs its key, and a key its certificate.");
    useFile(tls.caFile, "authorities' certificates",
            [&] { context->load_verify_file(tls.caFile); });
    useFile(tls.certFile, "certificate",
            [&] { context->use_certificate_chain_file(tls.certFile); });
    useFile(tls.keyFile, "key",
            [&] { context->use_private_key_file(tls.keyFile, ssl::context::pem); });
    const auto isSecure = [](const EtcdEndpoint& endpoint) { return endpoint.isSecure; };
    if (tls.caFile.empty() && std::any_of(endpoints.begin(), endpoints.end(), isSecure))
        context->set_default_verify_paths();
    return context;
}

} // namespace

EtcdMembers::EtcdMembers(std::vector<EtcdEndpoint> endpoints, const EtcdTls& tls)
    : endpoints(std::move(endpoints)), tlsContext(createContext(this->endpoints, tls)) {}

void EtcdMembers::next(std::size_t fromMember, const boost::system::error_code& failure) {
    lastFailed = fromMember;
    lastFailure = failure;
    if (fromMember == current)
        current = (current + 1) % endpoints.size();
}

std::string EtcdMembers::getLastFailure() const {
    if (!lastFailure)
        return "";
    const EtcdEndpoint& endpoint = endpoints[lastFailed];
    return endpoint.host + ":" + endpoint.port + ": " + lastFailure.message();
}

} // namespace norvane
