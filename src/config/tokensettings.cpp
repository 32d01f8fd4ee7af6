#include "config/tokensettings.h"

#include "base/protocol.h"
#include "base/tokenexception.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace norvane {

namespace {

const char* const portKey = "PORT";
const char* const tokenServerKey = "TOKEN_SERVER";
const char* const nbTokensKey = "NB_TOKENS";
const char* const strictKey = "STRICT";

/// All keys of the server and of its clients.
const char* const knownKeys[] = {portKey, tokenServerKey, nbTokensKey, strictKey};

} // namespace

TokenSettings::TokenSettings(const std::string& fileName) : ConfigFile(fileName) {}

int TokenSettings::getPort() const { return getInt(portKey, protocol::defaultPort); }

std::string TokenSettings::getTokenServer() const { return getString(tokenServerKey); }

unsigned short TokenSettings::getNbTokens() const { return getNumber(nbTokensKey, 0, __func__); }

bool TokenSettings::isStrict() const {
    if (!hasProperty(strictKey))
        return false;
    const std::string value = getString(strictKey);
    if (value != "yes" && value != "no")
        refuse(strictKey, "it must be yes or no.", __func__);
    return value == "yes";
}

void TokenSettings::checkAll() const {
    for (const auto& property : getProperties())
        if (std::find(std::begin(knownKeys), std::end(knownKeys), property.first) ==
            std::end(knownKeys))
            refuse(property.first, "there is no such key.", __func__);
    if (hasProperty(portKey))
        getNumber(portKey, 1, __func__);
}

unsigned short TokenSettings::getNumber(const std::string& key, unsigned short least,
                                        const char* function) const {
    const std::string value = getString(key);
    const char* const end = value.data() + value.size();
    unsigned short number = 0;
    const auto [rest, error] = std::from_chars(value.data(), end, number);
    if (error != std::errc() || rest != end || number < least)
        refuse(key, "it must be a number from " + std::to_string(least) + " to 65535.", function);
    return number;
}

void TokenSettings::refuse(const std::string& key, const std::string& reason,
                           const char* function) const {
    throw TokenException(__FILE__, __LINE__, function,
                         "Property '" + key + "' in file [" + getFileName() + "] is '" +
                             getString(key) + "': " + reason);
}

} // namespace norvane
