#include "client/tokenclients.h"

#include "client/tcptokenclient.h"
#include "client/tlstokenclient.h"

#include <boost/smart_ptr/make_shared.hpp>

namespace norvane {

boost::shared_ptr<HostTokenClient> createTokenClient(const TokenSettings& settings) {
    if (settings.getTlsPort() == 0) {
        const auto client = boost::make_shared<TcpTokenClient>();
        client->setHost(settings.getTokenServer());
        client->setPort(static_cast<unsigned short>(settings.getPort()));
        return client;
    }
    const auto client = boost::make_shared<TlsTokenClient>();
    client->setHost(settings.getTokenServer());
    client->setPort(settings.getTlsPort());
    client->setCaFile(settings.getTlsCa());
    if (settings.hasProperty("TLS_CLIENT_CERT") || settings.hasProperty("TLS_CLIENT_KEY"))
        client->setCertificate(settings.getString("TLS_CLIENT_CERT"),
                               settings.getString("TLS_CLIENT_KEY"));
    return client;
}

} // namespace norvane
