#include "cluster/forwardtarget.h"

#include "protocol/protocol.h"

namespace norvane {

std::string ForwardTarget::buildIntroduction(const std::string& client) const {
    return std::string(protocol::forward) + " " + std::to_string(protocol::forwardVersion) + " " +
           secret + " " + client + protocol::lineEnd;
}

bool ForwardTarget::isWelcome(const std::string& reply) {
    return reply.compare(0, protocol::ok.size(), protocol::ok) == 0;
}

} // namespace norvane
