#include "protocol/reply.h"

#include "protocol/protocol.h"

namespace norvane {

std::string buildReply(std::string_view status, std::initializer_list<std::string_view> items) {
    std::string line(status);
    for (const auto item : items)
        line.append(1, ' ').append(item);
    line += protocol::lineEnd;
    return line;
}

} // namespace norvane
