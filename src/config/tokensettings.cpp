#include "config/tokensettings.h"

#include "base/protocol.h"
#include "base/tokenexception.h"

#include <charconv>

namespace norvane {

TokenSettings::TokenSettings(const std::string& fileName) : ConfigFile(fileName) {}

int TokenSettings::getPort() const { return getInt("PORT", protocol::defaultPort); }

std::string TokenSettings::getTokenServer() const { return getString("TOKEN_SERVER"); }

unsigned short TokenSettings::getNbTokens() const {
    const std::string value = getString("NB_TOKENS");
    const char* const end = value.data() + value.size();
    unsigned short nbTokens = 0;
    const auto [rest, error] = std::from_chars(value.data(), end, nbTokens);
    if (error != std::errc() || rest != end)
        throw TokenException(__FILE__, __LINE__, __func__,
                             "Property 'NB_TOKENS' in file [" + getFileName() + "] is '" + value +
                                 "': it must be a number from 0 to 65535.");
    return nbTokens;
}

} // namespace norvane
