#include "cluster/leader.h"

#include "base/tokenexception.h"

#include <array>
#include <cerrno>
#include <limits>
#include <nlohmann/json.hpp>
#include <sys/random.h>
#include <system_error>

namespace norvane {

std::string Candidate::toText() const {
    return nlohmann::json{{"host", address.host}, {"port", address.port}, {"secret", secret}}
        .dump();
}

std::optional<Candidate> Candidate::fromText(const std::string& text) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object())
        return {};
    try {
        const auto port = json.at("port").get<std::uint64_t>();
        if (port > std::numeric_limits<unsigned short>::max())
            return {};
        return Candidate{{json.at("host").get<std::string>(), static_cast<unsigned short>(port)},
                         json.at("secret").get<std::string>()};
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

std::string drawSecret() {
    std::array<unsigned char, 16> bytes{};
    if (getrandom(bytes.data(), bytes.size(), GRND_NONBLOCK) != ssize_t(bytes.size()))
        throw TokenException(__FILE__, __LINE__, __func__,
                             "No random secret: " + std::generic_category().message(errno));
    std::string digits;
    for (const unsigned byte : bytes) {
        digits += "0123456789abcdef"[byte / 16];
        digits += "0123456789abcdef"[byte % 16];
    }
    return digits;
}

} // namespace norvane
