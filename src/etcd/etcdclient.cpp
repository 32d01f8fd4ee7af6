#include "etcd/etcdclient.h"

#include "etcd/etcdconnection.h"

#include <boost/core/ref.hpp>
#include <boost/smart_ptr/make_shared.hpp>
#include <utility>

namespace norvane {

EtcdClient::EtcdClient(boost::asio::io_service& ioService, boost::shared_ptr<EtcdMembers> members,
                       Patience patience)
    : ioService(ioService), members(std::move(members)), patience(patience) {}

EtcdClient::~EtcdClient() {
    if (connection)
        connection->close();
}

bool EtcdClient::isBusy() const { return connection && connection->isBusy(); }

void EtcdClient::post(const std::string& path, const nlohmann::json& body, Handler handler,
                      std::chrono::milliseconds limit) {
    const Time sent = bootTime();
    if (!connection || !connection->isUsable()) {
        if (connection)
            connection->close();
        connection = boost::make_shared<EtcdConnection>(boost::ref(ioService), members,
                                                        patience == Patience::forLongAnswers);
    }
    connection->exchange(path, body.dump(), sent, std::move(handler), limit);
}

} // namespace norvane
