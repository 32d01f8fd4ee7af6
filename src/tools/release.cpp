#include "tools/release.h"

#include "protocol/protocol.h"

#include <charconv>
#include <iostream>

namespace norvane::tools {

std::string judgeTokenId(const std::string& text) {
    TokenId id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    const bool isId = error == std::errc() && end == text.data() + text.size();
    return isId ? "" : "'" + printable(text) + "' is no token id";
}

void releaseTokens(ControlClient& client, const std::vector<std::string>& ids) {
    for (const auto& id : ids)
        std::cout << id << ": " << printable(client.release(id)) << std::endl;
}

} // namespace norvane::tools
