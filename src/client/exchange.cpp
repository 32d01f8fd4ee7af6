#include "client/exchange.h"

#include "client/tokenerrors.h"

namespace norvane {

std::string composeLine(const std::string& command, const std::vector<std::string>& arguments) {
    std::string line = command;
    for (const auto& argument : arguments)
        line.append(1, ' ').append(argument);
    line += protocol::lineEnd;
    return line;
}

std::string judgeReply(std::istream& reply, bool strict) {
    static constexpr auto function = "waitServerReply";
    std::string status;
    std::string rest;
    reply >> status;
    std::getline(reply, rest, protocol::lineEnd);
    if (status == protocol::error)
        throw TokenRefused(__FILE__, __LINE__, function,
                           rest.empty() ? "The token server sent an error." : rest);
    const bool isPositive = status == protocol::ok && !rest.empty();
    if (strict && !isPositive)
        throw TokenException(__FILE__, __LINE__, function, "The reply is not a token server's.");
    return isPositive ? rest : std::string();
}

} // namespace norvane
