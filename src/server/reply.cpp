#include "server/reply.h"

#include "base/protocol.h"

namespace norvane {

void buildReply(std::string& line, std::string_view status,
                std::initializer_list<std::string_view> items) {
    line.assign(status);
    for (const auto item : items)
        line.append(1, ' ').append(item);
    line.push_back(protocol::lineEnd);
}

} // namespace norvane
